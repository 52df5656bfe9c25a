// The About window's content: the product's picture, name and version, and a credits line with
// a contact link. The window itself (its process, look and event loop) belongs to the program;
// this module describes the window (builder), draws the content (ui) and frames its panel.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "links/plugin.h"
#include "ui/host.h"

namespace tessary_about {

// Where the picture comes from: PNG bytes that live as long as the process.
struct AboutIcon {
  enum class Kind : std::uint8_t { Png };
  Kind kind = Kind::Png;
  std::span<const std::uint8_t> png;

  static AboutIcon from_png(std::span<const std::uint8_t> bytes) { return {Kind::Png, bytes}; }
};

struct AboutInfo {
  std::string name;
  std::string version;
  std::string author;
  std::string contact;             // an e-mail address; empty: no link
  std::vector<std::string> notes;  // extra small lines of text
  std::optional<std::string> website;
  std::optional<AboutIcon> icon;

  // The same contents with the picture taken from PNG bytes (any earlier picture dropped).
  AboutInfo icon_png(std::span<const std::uint8_t> png) const;
};

// Width of the window's content area in points.
inline constexpr float kWidth = 420.0f;
// The panel's inner margin on every side.
inline constexpr float kMargin = 24.0f;

// "About %@" through the text catalogue, filled with the name.
std::string title(const AboutInfo& info);

// The height the content is expected to take before it was laid out: 182, plus 18 (36 with a
// website), plus for each note 10 and 16 per line of 52 characters (at least one line).
float estimate_height(const AboutInfo& info);

// A website as shown: without everything up to its first "://" and without trailing "/".
std::string website_text(std::string_view address);

// The credits row: "Developed by %@" with the author, and with a contact the text followed by
// " · " and a "mailto:" link. None without an author.
struct Credits {
  std::string text;
  std::optional<std::string> link_text;
  std::optional<std::string> link_url;
  bool operator==(const Credits&) const = default;
};
std::optional<Credits> credits(const AboutInfo& info);

// The window to open: the title, 420 × the estimate, not resizable, no minimise and maximise
// buttons, at `position` when given, with `icon` as the window's icon or else a reduced copy of
// the decoded picture (none when it cannot be decoded).
tessary_ui::WindowOptions builder(const AboutInfo& info,
                                  std::optional<tessary_ui::Pixels> icon = std::nullopt,
                                  std::optional<std::pair<float, float>> position = std::nullopt);

// A picture reduced by a whole factor (box filter weighted by alpha) so that neither side
// exceeds `max_side`; unchanged when it already fits.
tessary_ui::Pixels reduced(const tessary_ui::Pixels& pixels, int max_side);

// The window's colours by look.
struct Palette {
  ImU32 text;
  ImU32 secondary;
  ImU32 link;
  ImU32 panel;
  bool operator==(const Palette&) const = default;
};
Palette palette(bool dark);

// Whether the toolkit's current visuals are dark (the window background is dark).
bool dark_visuals();

// The frame of the window's single panel.
struct PanelFrame {
  float margin = kMargin;
  ImU32 fill = IM_COL32(255, 255, 255, 255);
  float stroke = 0.0f;
  float rounding = 0.0f;
  bool shadow = false;
  bool operator==(const PanelFrame&) const = default;
};
// Margin 24, filled (30, 30, 30) with dark visuals, else white; no outline, rounding or shadow.
PanelFrame panel_frame(bool dark);
PanelFrame panel_frame();

// Name of the font family the content uses once the system face is in place.
inline constexpr std::string_view kFamily = "tessary-about";
// Name of the picture's texture.
inline constexpr std::string_view kTexture = "tessary-about-icon";

// What the content needs of its window.
struct Window {
  tessary_links::PluginList& plugins;
  tessary_links::PlatformOutput& output;
  const tessary_ui::FontDefinitions& fonts;
  // Installs font definitions for the next frame and asks for that frame.
  std::function<void(tessary_ui::FontDefinitions)> set_fonts;
  float pixels_per_point = 1.0f;
};

// `fonts` with the system face added as kFamily (the toolkit's built-in face filling in what it
// lacks); none when the family is there already or the face cannot be read. Set before the
// first frame, the content is measured in its own face from that frame on.
std::optional<tessary_ui::FontDefinitions> with_system_face(
    const tessary_ui::FontDefinitions& fonts);

// Draws the content inside the current toolkit window and returns the height it took. Also
// installs the link plug-in on the window and, once, the system face as kFamily.
float ui(const tessary_ui::Context& context, const AboutInfo& info);
float ui(const Window& window, const AboutInfo& info);

}  // namespace tessary_about
