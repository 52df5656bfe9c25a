// Small pieces the popover's pages share: the plain rounded button, the header with a back
// button, the refresh arrow, a text link and the footer with Quit and About. They paint with the
// window's painter at positions the page gives and take no layout space.
#pragma once

#include <imgui.h>

#include <string_view>

#include "popover/colours.h"
#include "popover/paint.h"
#include "ui/fonts.h"

namespace tessary_popover::parts {

// A rounded rectangle (radius 8) in the button colour that senses clicks under `salt`; true in
// the frame of a click. Paints no text.
bool button(const paint::Rect& rect, std::string_view salt, const Colours& colours);

// The back button and a title from (x, y); true when the back button was clicked.
bool back_header(const Colours& colours, std::string_view title, ImVec2 at);

// The refresh arrow, 15 points wide, around `centre`.
void refresh_glyph(ImDrawList* painter, Colour colour, ImVec2 centre);

// A 12-pt text whose line top is at `at`.y, anchored horizontally at `at`.x; true when clicked.
bool link(ImDrawList* painter, tessary_ui::Align align, std::string_view text, Colour colour,
          ImVec2 at);

struct FooterClicks {
  bool about = false;
  bool quit = false;
  bool operator==(const FooterClicks&) const = default;
};

// The footer band of a page of height `height` whose top-left is (x, y): a status text on the
// left, "Quit" on the right and, with `about`, "About" beside it.
FooterClicks footer(const Colours& colours, std::string_view left_text, bool about, float x,
                    float y, float height);

// Line heights of the popover's text sizes: 1.149 times the point size.
inline constexpr float kLine12 = 13.788f;
inline constexpr float kLine14 = 16.086f;
inline constexpr float kLine17 = 19.533f;

}  // namespace tessary_popover::parts
