// The popover's palette: six opaque colours in a light and a dark set, and the few fixed
// colours its widgets use besides them. Colours are the toolkit's packed 8-bit RGBA with
// straight (not premultiplied) alpha, as its renderer blends them.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace tessary_popover {

using Colour = ImU32;

constexpr Colour rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return (static_cast<Colour>(a) << IM_COL32_A_SHIFT) |
         (static_cast<Colour>(b) << IM_COL32_B_SHIFT) |
         (static_cast<Colour>(g) << IM_COL32_G_SHIFT) |
         (static_cast<Colour>(r) << IM_COL32_R_SHIFT);
}

constexpr std::uint8_t red_of(Colour c) {
  return static_cast<std::uint8_t>((c >> IM_COL32_R_SHIFT) & 0xFF);
}
constexpr std::uint8_t green_of(Colour c) {
  return static_cast<std::uint8_t>((c >> IM_COL32_G_SHIFT) & 0xFF);
}
constexpr std::uint8_t blue_of(Colour c) {
  return static_cast<std::uint8_t>((c >> IM_COL32_B_SHIFT) & 0xFF);
}
constexpr std::uint8_t alpha_of(Colour c) {
  return static_cast<std::uint8_t>((c >> IM_COL32_A_SHIFT) & 0xFF);
}

// The same colour with another opacity.
constexpr Colour with_alpha(Colour c, std::uint8_t a) {
  return rgba(red_of(c), green_of(c), blue_of(c), a);
}

struct Colours {
  Colour panel;      // popover background, fill of the selected segment
  Colour text;       // primary text
  Colour secondary;  // secondary text, glyph strokes, chevrons
  Colour button;     // buttons, stepper buttons and chips that are off
  Colour card;       // card fill
  Colour track;      // separators, switch track when off, segment strip and outline

  static constexpr Colours light() {
    return {rgba(255, 255, 255), rgba(29, 29, 31),    rgba(110, 110, 115),
            rgba(240, 240, 242), rgba(245, 245, 247), rgba(227, 227, 230)};
  }
  static constexpr Colours dark() {
    return {rgba(42, 42, 45), rgba(245, 245, 247), rgba(161, 161, 166),
            rgba(58, 58, 61), rgba(51, 51, 54),    rgba(70, 70, 74)};
  }
  static constexpr Colours of(bool dark_look) { return dark_look ? dark() : light(); }

  bool operator==(const Colours&) const = default;
};

// A switch or a chip that is on.
inline constexpr Colour kGreen = rgba(52, 199, 89);
// The switch knob and the text of a chip that is on.
inline constexpr Colour kWhite = rgba(255, 255, 255);
// Over-budget figures and error texts.
inline constexpr Colour kRed = rgba(255, 59, 48);
// The outlines of an empty pair of rings: grey at a quarter opacity.
inline constexpr Colour kRingOutline = rgba(142, 142, 147, 64);

// The keyboard focus mark: a blue with a contrast of at least 3:1 to every surface of the look
// (panel, card, track, button).
constexpr Colour focus_mark(bool dark_look) {
  return dark_look ? rgba(64, 156, 255) : rgba(0, 122, 255);
}

}  // namespace tessary_popover
