/*
 * Wraps a GLFW window as a `Surface`, converting point frames to screen pixels through
 * `glfw_screen`. Focus-loss handlers live in one process-wide map keyed by window: the first
 * `on_focus_lost` call installs `on_focus` as the window's callback and keeps the one it replaced,
 * which `on_focus` runs first, and the destructor puts that callback back and drops the entry.
 */
#include "tray/glfw_surface.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <map>

#include "tray/glfw_screen.h"
#include "ui/x11.h"

namespace tessary_tray {

namespace {

// Focus-loss handlers by window. The window's focus callback is chained: the previous one (the
// host's and the toolkit backend's) runs first.
struct FocusChain {
  GLFWwindowfocusfun previous = nullptr;
  std::function<void()> lost;
};
std::map<GLFWwindow*, FocusChain>& chains() {
  // Allocated and never deleted, so the map is still there for callbacks during static
  // destruction.
  static auto* m = new std::map<GLFWwindow*, FocusChain>();
  return *m;
}

void on_focus(GLFWwindow* w, int focused) {
  auto& m = chains();
  auto it = m.find(w);
  if (it == m.end()) return;
  if (it->second.previous) it->second.previous(w, focused);
  // Look again: the previous callback may have run anything.
  it = m.find(w);
  if (!focused && it != m.end() && it->second.lost) {
    // Copied before the call so the handler may replace or erase its own entry without destroying
    // the function that is running.
    auto lost = it->second.lost;
    lost();
  }
}

class GlfwSurface final : public Surface {
 public:
  explicit GlfwSurface(GLFWwindow* w) : w_(w) {}
  ~GlfwSurface() override {
    auto& m = chains();
    if (auto it = m.find(w_); it != m.end()) {
      glfwSetWindowFocusCallback(w_, it->second.previous);
      m.erase(it);
    }
  }

  void make_overlay() override {
    // Above normal windows and on every desktop, like a menu.
    tessary_ui::x11::on_all_desktops(w_);
    glfwSetWindowAttrib(w_, GLFW_FLOATING, GLFW_TRUE);
    glfwSetWindowAttrib(w_, GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    // Starts transparent and hidden; `front_and_key` shows it and `set_alpha` fades it in.
    glfwSetWindowOpacity(w_, 0.0f);
    glfwHideWindow(w_);
  }

  bool visible() const override { return glfwGetWindowAttrib(w_, GLFW_VISIBLE) != 0; }

  geometry::Rect frame() const override { return glfw_screen::frame_of(w_); }

  void set_origin(geometry::Point origin) override {
    // Keeps the current size and moves only the origin; the size matters because the pixel y
    // depends on the top edge.
    geometry::Rect f = frame();
    f.x = origin.x;
    f.y = origin.y;
    const geometry::ScreenRect r = geometry::to_screen(glfw_screen::primary(), f);
    glfwSetWindowPos(w_, r.x, r.y);
  }

  void set_frame(const geometry::Rect& frame) override {
    const geometry::ScreenRect r = geometry::to_screen(glfw_screen::primary(), frame);
    // At least one pixel each way.
    glfwSetWindowSize(w_, std::max(1, r.width), std::max(1, r.height));
    glfwSetWindowPos(w_, r.x, r.y);
  }

  void set_alpha(double alpha) override {
    glfwSetWindowOpacity(w_, static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  }

  void front_and_key() override {
    glfwShowWindow(w_);
    glfwFocusWindow(w_);
  }

  void order_out() override { glfwHideWindow(w_); }

  void on_focus_lost(std::function<void()> handler) override {
    auto& m = chains();
    auto it = m.find(w_);
    if (it == m.end()) {
      FocusChain chain;
      // GLFW returns the callback that was set before, which becomes the head of the chain.
      chain.previous = glfwSetWindowFocusCallback(w_, on_focus);
      it = m.emplace(w_, std::move(chain)).first;
    }
    // Later calls only replace the handler; the callback chain is set up once per window.
    it->second.lost = std::move(handler);
  }

 private:
  GLFWwindow* w_;
};

}  // namespace

std::unique_ptr<Surface> glfw_surface(GLFWwindow* window) {
  // A null window gives a null surface.
  if (!window) return nullptr;
  return std::make_unique<GlfwSurface>(window);
}

}  // namespace tessary_tray
