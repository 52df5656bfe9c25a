/*
 * Reads GLFW's monitors and windows and expresses them in geometry's y-up points. Each conversion
 * calls `primary()` again, so the primary monitor's bottom and scale are read at the time of the
 * call.
 */
#include "tray/glfw_screen.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace tessary_tray::glfw_screen {

geometry::Screen primary() {
  geometry::Screen s;
  GLFWmonitor* m = glfwGetPrimaryMonitor();
  // With no monitor the defaults stay: bottom 0 and scale 1.
  if (!m) return s;
  int mx = 0, my = 0;
  glfwGetMonitorPos(m, &mx, &my);
  if (const GLFWvidmode* mode = glfwGetVideoMode(m)) s.primary_bottom = my + mode->height;
  float sx = 1.0f, sy = 1.0f;
  glfwGetMonitorContentScale(m, &sx, &sy);
  // Only the horizontal content scale is used; zero or less becomes 1.
  s.scale = sx > 0.0f ? sx : 1.0;
  return s;
}

std::optional<geometry::ScreenRect> primary_work_area() {
  GLFWmonitor* m = glfwGetPrimaryMonitor();
  if (!m) return std::nullopt;
  geometry::ScreenRect r;
  glfwGetMonitorWorkarea(m, &r.x, &r.y, &r.width, &r.height);
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return r;
}

geometry::Rect frame_of(GLFWwindow* window) {
  geometry::ScreenRect r;
  glfwGetWindowPos(window, &r.x, &r.y);
  glfwGetWindowSize(window, &r.width, &r.height);
  return geometry::to_points(primary(), r);
}

std::optional<geometry::Rect> visible_frame_of(GLFWwindow* window) {
  int wx = 0, wy = 0, ww = 0, wh = 0;
  glfwGetWindowPos(window, &wx, &wy);
  glfwGetWindowSize(window, &ww, &wh);
  // The window's centre in screen pixels; the first monitor whose work area holds it wins, with
  // right and bottom edges excluded.
  const int cx = wx + ww / 2;
  const int cy = wy + wh / 2;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    geometry::ScreenRect area;
    glfwGetMonitorWorkarea(monitors[i], &area.x, &area.y, &area.width, &area.height);
    if (cx >= area.x && cx < area.x + area.width && cy >= area.y && cy < area.y + area.height) {
      return geometry::to_points(primary(), area);
    }
  }
  return std::nullopt;
}

}  // namespace tessary_tray::glfw_screen
