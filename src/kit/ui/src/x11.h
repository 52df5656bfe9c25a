// The few X11 window-manager hints the toolkit does not offer.
#pragma once

struct GLFWwindow;

namespace tessary_ui::x11 {

// Asks the window manager for no task-bar or pager entry. Call before the window is first shown:
// the window manager reads the state when the window is mapped.
void skip_taskbar(GLFWwindow* window);

// Asks the window manager to offer moving and closing the window only: no minimise, maximise or
// resize (_MOTIF_WM_HINTS functions). Same timing as skip_taskbar.
void no_minimize_maximize(GLFWwindow* window);

// Asks the window manager to show the window on every desktop. Same timing as skip_taskbar.
void on_all_desktops(GLFWwindow* window);

// Marks the window as a panel of the desktop (_NET_WM_WINDOW_TYPE_DOCK): no frame, on every
// desktop, above other windows. Same timing as skip_taskbar.
void as_panel(GLFWwindow* window);

}  // namespace tessary_ui::x11
