// The few X11 window-manager hints the toolkit does not offer.
#pragma once

struct GLFWwindow;

namespace tessary_ui::x11 {

// Asks the window manager for no task-bar or pager entry. Call before the window is first shown:
// the window manager reads the state when the window is mapped.
void skip_taskbar(GLFWwindow* window);

// Asks the window manager to show the window on every desktop. Same timing as skip_taskbar.
void on_all_desktops(GLFWwindow* window);

}  // namespace tessary_ui::x11
