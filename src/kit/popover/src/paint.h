// Drawing and sensing helpers shared by the popover's widgets: rounded rectangles with any
// radius, open polylines, and an interactive rectangle that takes no layout space.
#pragma once

#include <imgui.h>

#include <span>
#include <string_view>
#include <vector>

#include "popover/colours.h"

namespace tessary_popover::paint {

struct Rect {
  ImVec2 min;
  ImVec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 centre() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  bool operator==(const Rect&) const = default;
};

// A radius that fits the rectangle: at most half its shorter side, never negative or NaN.
float fitted_radius(const Rect& r, float radius);

// The outline of `r` with all four corners rounded by the fitted radius, clockwise (y down) from
// the top-left corner: a simple convex polygon in which no point repeats, also where two arcs
// meet on a side of length 0 (a radius of half the shorter side). Empty when `r` cannot be
// drawn (not finite, or no width or height).
std::vector<ImVec2> rounded_outline(const Rect& r, float radius);

// A filled rectangle with all four corners rounded by `radius` (arcs, so small rectangles keep
// their full radius, unlike the toolkit's own rounded rectangles). Each pixel is painted once,
// so translucent colours blend as one layer.
void fill_rounded(ImDrawList* painter, const Rect& r, float radius, Colour colour);
// A 1-point outline drawn inside the rectangle's edge, corners rounded by `radius`.
void outline_rounded_inside(ImDrawList* painter, const Rect& r, float radius, Colour colour);
// An open polyline.
void stroke(ImDrawList* painter, std::span<const ImVec2> points, float width, Colour colour);

// The painter of the window being drawn.
ImDrawList* painter();

// What one interactive rectangle saw this frame.
struct Sensed {
  bool clicked = false;
  bool hovered = false;
};

// Senses clicks (primary button, on release; or Space or Return on it while it has the keyboard
// focus, see ui/focus.h) on `r` under the id `salt` within the current id stack; shows the
// pointing hand while the pointer is over it. It takes part in Tab and Shift+Tab and shows the
// focus mark around `r`, its corners rounded by `radius`, while it has the keyboard focus. Takes
// no layout space.
Sensed sense(std::string_view salt, const Rect& r, float radius = 8.0f);

}  // namespace tessary_popover::paint
