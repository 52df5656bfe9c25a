/*
 * Sets X11 window-manager hints on a GLFW window by writing EWMH and Motif properties through
 * GLFW's X11 display and window handles. Each call returns quietly on a null window or when no X11
 * display or window is available. Each call also flushes, so the hints reach the server at once.
 */
#include "ui/x11.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <initializer_list>
#include <vector>

// GLFW's X11 access (glfw3native.h would also want the XRandR headers).
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace tessary_ui::x11 {

namespace {

// PropModeAppend adds the atoms to any states already on the window instead of replacing them. The
// 32-bit XA_ATOM format matches how _NET_WM_STATE is typed.
void add_states(GLFWwindow* w, std::initializer_list<const char*> names) {
  if (!w) return;
  Display* display = glfwGetX11Display();
  const ::Window xw = glfwGetX11Window(w);
  if (!display || !xw) return;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  std::vector<Atom> atoms;
  for (const char* name : names) atoms.push_back(XInternAtom(display, name, False));
  XChangeProperty(display, xw, state, XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  XFlush(display);
}

}  // namespace

void skip_taskbar(GLFWwindow* w) {
  add_states(w, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
}

void no_minimize_maximize(GLFWwindow* w) {
  if (!w) return;
  Display* display = glfwGetX11Display();
  const ::Window xw = glfwGetX11Window(w);
  if (!display || !xw) return;
  // The Motif hints: flags, functions, decorations, input mode, status.
  constexpr unsigned long kFunctions = 1;  // MWM_HINTS_FUNCTIONS
  constexpr unsigned long kMove = 4;       // MWM_FUNC_MOVE
  constexpr unsigned long kClose = 32;     // MWM_FUNC_CLOSE
  const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  // Only the functions field is flagged, and it allows just move and close. Leaving minimize and
  // maximize out of that set asks the window manager to drop those buttons.
  unsigned long value[5] = {kFunctions, kMove | kClose, 0, 0, 0};
  XChangeProperty(display, xw, hints, hints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(value), 5);
  XFlush(display);
}

void on_all_desktops(GLFWwindow* w) {
  add_states(w, {"_NET_WM_STATE_STICKY"});
}

void as_panel(GLFWwindow* w) {
  if (!w) return;
  Display* display = glfwGetX11Display();
  const ::Window xw = glfwGetX11Window(w);
  if (!display || !xw) return;
  // The window type is replaced with dock, and sticky is then appended so the panel shows on every
  // desktop.
  Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, xw, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
  XFlush(display);
  add_states(w, {"_NET_WM_STATE_STICKY"});
}

}  // namespace tessary_ui::x11
