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

void on_all_desktops(GLFWwindow* w) {
  add_states(w, {"_NET_WM_STATE_STICKY"});
}

void as_panel(GLFWwindow* w) {
  if (!w) return;
  Display* display = glfwGetX11Display();
  const ::Window xw = glfwGetX11Window(w);
  if (!display || !xw) return;
  Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, xw, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
  XFlush(display);
  add_states(w, {"_NET_WM_STATE_STICKY"});
}

void functions(GLFWwindow* w, bool resize, bool minimize, bool maximize) {
  if (!w) return;
  Display* display = glfwGetX11Display();
  const ::Window xw = glfwGetX11Window(w);
  if (!display || !xw) return;
  // flags, functions, decorations, input mode, status: only the functions are set.
  long hints[5] = {1, 4 | 32, 0, 0, 0};
  if (resize) hints[1] |= 2;
  if (minimize) hints[1] |= 8;
  if (maximize) hints[1] |= 16;
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, xw, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  XFlush(display);
}

}  // namespace tessary_ui::x11
