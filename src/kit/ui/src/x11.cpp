#include "x11.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// GLFW's X11 access (glfw3native.h would also want the XRandR headers).
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace tessary_ui::x11 {

void skip_taskbar(GLFWwindow* w) {
  if (!w) return;
  Display* display = glfwGetX11Display();
  const ::Window xw = glfwGetX11Window(w);
  if (!display || !xw) return;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  Atom atoms[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                  XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
  XChangeProperty(display, xw, state, XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<unsigned char*>(atoms), 2);
  XFlush(display);
}

}  // namespace tessary_ui::x11
