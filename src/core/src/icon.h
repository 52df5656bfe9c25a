// The status-bar icon: two concentric rings (the week outside, the five-hour session inside)
// and a mark in the middle, drawn into a premultiplied RGBA square or encoded as a PNG.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/budget.h"

namespace ambervane_core::icon {

// Red, green and blue bytes.
using Rgb = std::array<std::uint8_t, 3>;

// What the centre of the icon shows.
struct Mark {
  enum class Kind : std::uint8_t {
    Number,    // the centre number of today's budget
    Stale,     // the reading is too old
    NoAccess,  // the provider cannot be read
    WeekUsed,  // the weekly window is used up
    FreshDay,  // nothing used today: a dot
    Blank,     // nothing in the centre
  };
  Kind kind = Kind::Blank;
  budget::Centre centre{};  // only meaningful for Number

  static constexpr Mark number(budget::Centre c) { return {Kind::Number, c}; }
  static constexpr Mark stale() { return {Kind::Stale, {}}; }
  static constexpr Mark no_access() { return {Kind::NoAccess, {}}; }
  static constexpr Mark week_used() { return {Kind::WeekUsed, {}}; }
  static constexpr Mark fresh_day() { return {Kind::FreshDay, {}}; }
  static constexpr Mark blank() { return {Kind::Blank, {}}; }

  // The centre takes part only in a Number.
  constexpr bool operator==(const Mark& o) const {
    return kind == o.kind && (kind != Kind::Number || centre == o.centre);
  }
};

// The two ring colours of a provider, also used by the popover's rows and week bars.
struct Palette {
  Rgb week{};
  Rgb session{};

  static constexpr Palette claude() { return {{229, 103, 62}, {245, 166, 35}}; }
  static constexpr Palette codex() { return {{47, 124, 246}, {31, 181, 168}}; }

  bool operator==(const Palette&) const = default;
};

// What the icon shows.
struct Icon {
  double week = 0.0;              // percent of the weekly window used
  std::optional<double> session;  // percent of the five-hour session used; none: no inner ring
  Mark mark{};
  Palette palette = Palette::claude();

  bool operator==(const Icon&) const = default;
};

// How an icon is drawn.
struct Look {
  std::optional<float> centre;  // em size of the centre text in icon units; none means 7.4
  float track_alpha = 0.0f;     // opacity of the unfilled ring tracks, 0 to 1
  Rgb ink{};                    // a centre number below 90
  Rgb accent{};                 // a centre number of 90 or more

  // The status item's looks on a light and on a dark menu bar.
  static constexpr Look light() { return {std::nullopt, 0.28f, {29, 29, 31}, {212, 161, 0}}; }
  static constexpr Look dark() { return {std::nullopt, 0.32f, {255, 255, 255}, {255, 214, 10}}; }
};

// A square of pixels, 4 bytes each (red, green, blue, alpha), rows top to bottom.
struct Pixmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;  // width × height × 4 bytes, or empty when it could not be made
};

// Fixed colours of the renderer.
inline constexpr Rgb kGrey{142, 142, 147};   // rings of Stale and NoAccess, the Stale dash
inline constexpr Rgb kRed{255, 59, 48};      // an Over number, the WeekUsed dot
inline constexpr Rgb kOrange{255, 159, 10};  // the NoAccess sign
inline constexpr Rgb kGreen{52, 199, 89};    // the FreshDay dot

// Draws the icon into a max(size, 1) pixel square with premultiplied colours, starting from
// full transparency. The data is empty only when the square is too large to allocate.
Pixmap render_with(const Icon& icon, const Look& look, std::uint32_t size);

// The icon as an 8-bit RGBA PNG (colours not premultiplied) of max(scale, 1) × 22 pixels each
// way, in the dark or light look of the status item. Empty when encoding fails.
std::vector<std::uint8_t> png(const Icon& icon, bool dark, std::uint32_t scale);

// Identity texts: equal exactly when the values are equal (for example
// "Icon { week: 42.0, session: Some(7.25), mark: Number(Normal(12)), palette: Palette { week:
// [229, 103, 62], session: [245, 166, 35] } }").
std::string debug(const Mark& mark);
std::string debug(const Palette& palette);
std::string debug(const Icon& icon);

}  // namespace ambervane_core::icon
