#include "tray/status_window.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <cmath>

#include "tray/glfw_screen.h"
#include "tray/png_decode.h"
#include "ui/x11.h"

namespace tessary_tray {

namespace {

class StatusWindow final : public StatusItem {
 public:
  StatusWindow(GLFWwindow* window, std::function<bool()> dark)
      : window_(window), dark_(std::move(dark)) {
    glfwSetWindowUserPointer(window_, this);
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int, int action, int) {
      auto* self = static_cast<StatusWindow*>(glfwGetWindowUserPointer(w));
      if (self && action == GLFW_PRESS && self->click_) self->click_();
    });
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) {
      if (auto* self = static_cast<StatusWindow*>(glfwGetWindowUserPointer(w))) self->draw();
    });
  }

  ~StatusWindow() override {
    GLFWwindow* previous = glfwGetCurrentContext();
    glfwMakeContextCurrent(window_);
    if (texture_) glDeleteTextures(1, &texture_);
    glfwMakeContextCurrent(previous == window_ ? nullptr : previous);
    glfwDestroyWindow(window_);
  }

  std::optional<geometry::Rect> frame() const override { return glfw_screen::frame_of(window_); }

  std::optional<geometry::Rect> visible_frame() const override {
    return glfw_screen::visible_frame_of(window_);
  }

  bool set_image(std::span<const std::uint8_t> png) override {
    auto pixels = decode_png(png);
    if (!pixels) return false;
    image_ = std::move(*pixels);
    upload_ = true;
    draw();
    return true;
  }

  void on_click(std::function<void()> handler) override { click_ = std::move(handler); }

 private:
  void draw() {
    GLFWwindow* previous = glfwGetCurrentContext();
    glfwMakeContextCurrent(window_);
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window_, &fw, &fh);
    glViewport(0, 0, fw, fh);
    const bool dark = dark_ && dark_();
    const float bg = dark ? 0.16f : 0.93f;
    glClearColor(bg, bg, bg, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (upload_) {
      if (!texture_) glGenTextures(1, &texture_);
      glBindTexture(GL_TEXTURE_2D, texture_);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image_.width, image_.height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, image_.rgba.data());
      upload_ = false;
    }
    if (texture_) {
      // The image fills 22 × 22 points, centred in the window.
      int ww = 0, wh = 0;
      glfwGetWindowSize(window_, &ww, &wh);
      const float sx = ww > 0 ? static_cast<float>(fw) / static_cast<float>(ww) : 1.0f;
      float cs = 1.0f, unused = 1.0f;
      glfwGetWindowContentScale(window_, &cs, &unused);
      const float side = static_cast<float>(kStatusImageSize) * cs * sx;
      const float x0 = (static_cast<float>(fw) - side) * 0.5f;
      const float y0 = (static_cast<float>(fh) - side) * 0.5f;
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      glOrtho(0, fw, fh, 0, -1, 1);  // y down, like the image rows
      glMatrixMode(GL_MODELVIEW);
      glLoadIdentity();
      glEnable(GL_TEXTURE_2D);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glBindTexture(GL_TEXTURE_2D, texture_);
      glColor4f(1, 1, 1, 1);
      glBegin(GL_QUADS);
      glTexCoord2f(0, 0);
      glVertex2f(x0, y0);
      glTexCoord2f(1, 0);
      glVertex2f(x0 + side, y0);
      glTexCoord2f(1, 1);
      glVertex2f(x0 + side, y0 + side);
      glTexCoord2f(0, 1);
      glVertex2f(x0, y0 + side);
      glEnd();
      glDisable(GL_TEXTURE_2D);
    }
    glfwSwapBuffers(window_);
    glfwMakeContextCurrent(previous);
  }

  GLFWwindow* window_;
  std::function<bool()> dark_;
  std::function<void()> click_;
  tessary_ui::Pixels image_;
  bool upload_ = false;
  GLuint texture_ = 0;
};

}  // namespace

std::unique_ptr<StatusItem> open_status_window(double length, std::function<bool()> dark) {
  const auto area = glfw_screen::primary_work_area();
  const double scale = glfw_screen::primary().scale;
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
  glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Ambervane");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "ambervane-status");
  const geometry::ScreenRect place = geometry::status_place(
      area.value_or(geometry::ScreenRect{0, 0, 0, 0}), scale, length, kStatusHeight);
  GLFWwindow* window = glfwCreateWindow(place.width, place.height, kStatusTitle, nullptr, nullptr);
  glfwDefaultWindowHints();
  if (!window) return nullptr;
  tessary_ui::x11::skip_taskbar(window);
  tessary_ui::x11::as_panel(window);
  if (area) glfwSetWindowPos(window, place.x, place.y);
  auto item = std::make_unique<StatusWindow>(window, std::move(dark));
  glfwShowWindow(window);
  return item;
}

}  // namespace tessary_tray
