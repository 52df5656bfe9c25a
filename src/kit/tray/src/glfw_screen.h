// The toolkit's monitors in the terms of geometry.h.
#pragma once

#include <optional>

#include "tray/geometry.h"

struct GLFWwindow;

namespace tessary_tray::glfw_screen {

// The primary monitor's bottom edge and content scale (scale 1 without a monitor).
geometry::Screen primary();
// The primary monitor's work area in screen coordinates; none without a monitor.
std::optional<geometry::ScreenRect> primary_work_area();
// The window's frame in points, y up.
geometry::Rect frame_of(GLFWwindow* window);
// The work area of the monitor under the window's centre, in points, y up; none when no
// monitor holds it.
std::optional<geometry::Rect> visible_frame_of(GLFWwindow* window);

}  // namespace tessary_tray::glfw_screen
