// Placement arithmetic of the status item and the overlay, in points with y growing upward
// (origin at the bottom-left of the primary monitor), and the conversion to and from the
// toolkit's screen coordinates (pixels, y growing downward) at the window boundary.
#pragma once

#include <optional>

namespace tessary_tray::geometry {

struct Point {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};
// Origin (x, y) is the bottom-left corner.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double top() const { return y + height; }
  bool operator==(const Rect&) const = default;
};

inline constexpr double kEdgeMargin = 8.0;
inline constexpr double kGapBelowButton = 4.0;
inline constexpr double kMinHeightChange = 0.5;

// Where the overlay's bottom-left goes: centred under the button's window, `kGapBelowButton`
// below it, and kept `kEdgeMargin` inside the screen's visible frame when one is known (a screen
// narrower than the overlay plus both margins puts it at the left margin).
Point overlay_origin(const Rect& button, Size overlay, const std::optional<Rect>& visible);

// The frame after a height change that keeps the top edge in place; none when the height differs
// by less than `kMinHeightChange`.
std::optional<Rect> resized(const Rect& frame, double height);

// A rectangle in screen coordinates: top-left corner and size, pixels, y growing downward.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The screen as the conversion needs it: the primary monitor's bottom edge (screen coordinates)
// and the pixels per point.
struct Screen {
  int primary_bottom = 0;
  double scale = 1.0;
};

Rect to_points(const Screen& screen, const ScreenRect& r);
ScreenRect to_screen(const Screen& screen, const Rect& r);

// The status item's window: `width` × `height` points at the top right of the work area.
ScreenRect status_place(const ScreenRect& work_area, double scale, double width, double height);

}  // namespace tessary_tray::geometry
