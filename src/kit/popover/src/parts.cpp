/*
 * Paints the popover's shared controls into the current window's draw list at positions the caller
 * gives. Each interactive piece pairs a rounded fill with paint::sense under a salt in the current
 * id stack, and returns its click for the frame in which sense reports it. The footer lays its
 * buttons out from the right: Quit goes first, and the left edge that labelled hands back fixes
 * where About ends. Glyphs are open strokes from a 16-unit design, scaled by kGlyphScale.
 */
#include "popover/parts.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace tessary_popover::parts {

namespace {

using tessary_ui::Align;
using tessary_ui::Align2;
using tessary_ui::kProportional;

// The scale of the 16-unit refresh and back glyphs.
constexpr float kGlyphScale = 0.9375f;
constexpr float kGlyphStroke = 1.5f * kGlyphScale;  // 1.40625

// A button with a 13-pt label whose right edge is `right`; true when clicked. Returns the
// button's left edge through `left`.
bool labelled(const Colours& colours, std::string_view label, std::string_view salt, float right,
              float top, float& left) {
  // The button hugs its label with 12 points of padding on each side, so a 30-point-wide label
  // gives a button from right − 54 to right.
  const float w = tessary_ui::text_size(kProportional, label, 13.0f).x;
  const paint::Rect r{{right - (w + 24.0f), top}, {right, top + 30.0f}};
  const bool clicked = button(r, salt, colours);
  tessary_ui::paint_text(paint::painter(), kProportional, {r.min.x + 12.0f, top + 15.0f},
                         {Align::Min, Align::Center}, label, 13.0f, colours.text);
  left = r.min.x;
  return clicked;
}

}  // namespace

bool button(const paint::Rect& rect, std::string_view salt, const Colours& colours) {
  // sense's default radius of 8 matches this fill, so the focus mark follows the same corners.
  paint::fill_rounded(paint::painter(), rect, 8.0f, colours.button);
  return paint::sense(salt, rect).clicked;
}

bool back_header(const Colours& colours, std::string_view title, ImVec2 at) {
  const paint::Rect back{{at.x + 20.0f, at.y + 20.0f}, {at.x + 50.0f, at.y + 50.0f}};
  const bool clicked = button(back, "back", colours);
  const float cx = at.x + 35.0f, cy = at.y + 35.0f;
  // The design points (2, −5), (−3, 0) and (2, 5), scaled by 0.9375 around the back button's
  // centre, make a chevron that points left.
  const ImVec2 chevron[] = {{cx + 2.0f * kGlyphScale, cy - 5.0f * kGlyphScale},
                            {cx - 3.0f * kGlyphScale, cy},
                            {cx + 2.0f * kGlyphScale, cy + 5.0f * kGlyphScale}};
  paint::stroke(paint::painter(), chevron, kGlyphStroke, colours.secondary);
  tessary_ui::paint_medium(paint::painter(), {at.x + 60.0f, at.y + 35.0f},
                           {Align::Min, Align::Center}, title, 17.0f, colours.text);
  return clicked;
}

void refresh_glyph(ImDrawList* painter, Colour colour, ImVec2 centre) {
  const float r = 5.5f * kGlyphScale;  // 5.15625
  std::vector<ImVec2> arc;
  arc.reserve(64);
  // Dividing by 63 puts the last of the 64 samples exactly at 315°. With y growing downward, the
  // arc runs clockwise from the right of the centre and leaves a 45° gap at the upper right.
  for (int i = 0; i < 64; ++i) {
    const double theta = static_cast<double>(i) / 63.0 * 315.0 * std::numbers::pi / 180.0;
    arc.push_back({centre.x + r * static_cast<float>(std::cos(theta)),
                   centre.y + r * static_cast<float>(std::sin(theta))});
  }
  paint::stroke(painter, arc, kGlyphStroke, colour);
  const float near = 2.5f * kGlyphScale;  // 2.34375
  // The arrow head is a right angle with its corner at (centre.x + r, centre.y − near), drawn in
  // the gap the arc leaves.
  const ImVec2 head[] = {{centre.x + r, centre.y - r},
                         {centre.x + r, centre.y - near},
                         {centre.x + near, centre.y - near}};
  paint::stroke(painter, head, kGlyphStroke, colour);
}

bool link(ImDrawList* painter, tessary_ui::Align align, std::string_view text, Colour colour,
          ImVec2 at) {
  const ImVec2 size = tessary_ui::paint_text(painter, kProportional, {at.x, at.y + kLine12 / 2.0f},
                                             {align, Align::Center}, text, 12.0f, colour);
  // Turns the anchor into the text's left edge: a 40-point-wide text anchored at its centre gives
  // a shift of 20 and a hit box from at.x − 24 to at.x + 24.
  const float shift = align == Align::Min ? 0.0f : align == Align::Center ? size.x / 2.0f : size.x;
  const paint::Rect hit{{at.x - shift - 4.0f, at.y - 4.0f},
                        {at.x - shift + size.x + 4.0f, at.y + kLine12 + 4.0f}};
  return paint::sense(text, hit, 4.0f).clicked;
}

FooterClicks footer(const Colours& colours, std::string_view left_text, bool about, float x,
                    float y, float height) {
  // Top of the 50-point footer band. The 30-point buttons sit at its top, and the status text's
  // centre at b + 15 lines up with their labels.
  const float b = y + height - 50.0f;
  if (!left_text.empty()) {
    tessary_ui::paint_text(paint::painter(), kProportional, {x + 20.0f, b + 15.0f},
                           {Align::Min, Align::Center}, left_text, 12.0f, colours.secondary);
  }
  FooterClicks out;
  float quit_left = 0.0f;
  out.quit = labelled(colours, "Quit", "quit", x + 340.0f, b, quit_left);
  if (about) {
    float about_left = 0.0f;
    out.about = labelled(colours, "About", "about", quit_left - 8.0f, b, about_left);
  }
  return out;
}

}  // namespace tessary_popover::parts
