/*
 * Does the placement arithmetic: centring the overlay under the button and clamping it into the
 * visible frame, resizing that keeps the top edge, and converting between y-up points and y-down
 * pixels around the primary monitor's bottom edge.
 */
#include "tray/geometry.h"

#include <algorithm>
#include <cmath>

namespace tessary_tray::geometry {

Point overlay_origin(const Rect& button, Size overlay, const std::optional<Rect>& visible) {
  // With a button at x 100 and width 20 and an overlay 300 wide, x is 100 + 10 - 150 = -40; a
  // visible frame at x 0 raises it to 8.
  double x = button.x + button.width * 0.5 - overlay.width * 0.5;
  if (visible) {
    const double lo = visible->x + kEdgeMargin;
    double hi = visible->x + visible->width - overlay.width - kEdgeMargin;
    if (hi < lo) hi = lo;
    x = std::min(std::max(x, lo), hi);
  }
  return {x, button.y - overlay.height - kGapBelowButton};
}

std::optional<Rect> resized(const Rect& frame, double height) {
  // Written as a negated `>=` so a NaN height also gives none.
  if (!(std::abs(frame.height - height) >= kMinHeightChange)) return std::nullopt;
  return Rect{frame.x, frame.y + frame.height - height, frame.width, height};
}

namespace {
int px(double v) {
  return static_cast<int>(std::lround(v));
}
}  // namespace

Rect to_points(const Screen& screen, const ScreenRect& r) {
  const double s = screen.scale > 0 ? screen.scale : 1.0;
  // A y-down rectangle's bottom edge in pixels is r.y + r.height; subtracting it from the primary
  // bottom gives the y-up bottom. A scale of zero or less counts as 1.
  return {r.x / s, (screen.primary_bottom - (r.y + r.height)) / s, r.width / s, r.height / s};
}

ScreenRect to_screen(const Screen& screen, const Rect& r) {
  const double s = screen.scale > 0 ? screen.scale : 1.0;
  const int height = px(r.height * s);
  // At scale 2 with a primary bottom of 2000, a rectangle with top 900 points maps to y 2000 -
  // 1800 = 200 pixels.
  return {px(r.x * s), screen.primary_bottom - px(r.top() * s), px(r.width * s), height};
}

ScreenRect status_place(const ScreenRect& work_area, double scale, double width, double height) {
  const double s = scale > 0 ? scale : 1.0;
  const int w = px(width * s);
  const int h = px(height * s);
  return {work_area.x + work_area.width - w, work_area.y, w, h};
}

}  // namespace tessary_tray::geometry
