/*
 * Shows the status item on an X11 desktop as a small GLFW window with no GL context, placed at the
 * top right of the primary work area and painted through Xlib. open_status_window sets the window
 * hints and creates the window hidden. It then marks it as a panel kept off the taskbar, moves it,
 * wraps it in StatusWindow and only then shows it. StatusWindow stores itself as the window's user
 * pointer so GLFW's mouse and refresh callbacks reach it: a press runs the click handler, while a
 * refresh or a new image repaints. Each paint composes the image over the bar colour, packs every
 * pixel for the window's visual into an XImage and puts it with a graphics context made once and
 * kept until the window is destroyed.
 */
#include "tray/status_window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "log/log.h"
#include "tray/glfw_screen.h"
#include "tray/png_decode.h"
#include "tray/status_paint.h"
#include "ui/x11.h"

// Xlib's macros (None, Bool, Status) come after every other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// GLFW's X11 access (glfw3native.h would also want the XRandR headers).
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace tessary_tray {

namespace {

// Log target for the frame trace lines written by draw().
constexpr std::string_view kTarget = "tessary_tray::status";
// The two bar backgrounds; draw() asks the dark callback on every paint which one to use, so a
// change of look shows on the next paint.
constexpr status_paint::Rgb kLightBar{237, 237, 237};
constexpr status_paint::Rgb kDarkBar{41, 41, 41};

// A window without a GL context: its picture is put on it with the X server's image calls,
// again on every expose.
class StatusWindow final : public StatusItem {
 public:
  StatusWindow(GLFWwindow* window, std::function<bool()> dark)
      : window_(window), dark_(std::move(dark)) {
    // The callbacks are captureless lambdas and cannot hold this, so they find the object again
    // through the user pointer; each one checks it for null.
    glfwSetWindowUserPointer(window_, this);
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int, int action, int) {
      auto* self = static_cast<StatusWindow*>(glfwGetWindowUserPointer(w));
      // Any mouse button counts, and only on press; until on_click() sets a handler, presses are
      // ignored.
      if (self && action == GLFW_PRESS && self->click_) self->click_();
    });
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) {
      if (auto* self = static_cast<StatusWindow*>(glfwGetWindowUserPointer(w))) self->draw();
    });
  }

  // The graphics context exists only after a first successful paint, so it is freed only when set.
  ~StatusWindow() override {
    if (gc_ != nullptr) XFreeGC(glfwGetX11Display(), gc_);
    glfwDestroyWindow(window_);
  }

  std::optional<geometry::Rect> frame() const override { return glfw_screen::frame_of(window_); }

  std::optional<geometry::Rect> visible_frame() const override {
    return glfw_screen::visible_frame_of(window_);
  }

  // A PNG that fails to decode returns false and keeps the previous image; a good one repaints at
  // once.
  bool set_image(std::span<const std::uint8_t> png) override {
    auto pixels = decode_png(png);
    if (!pixels) return false;
    image_ = std::move(*pixels);
    draw();
    return true;
  }

  void on_click(std::function<void()> handler) override { click_ = std::move(handler); }

 private:
  void draw() {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window_);
    // Each early return leaves the window as it was: no X display or window yet, no attributes, a
    // visual that is neither true nor direct colour, or an empty size.
    if (display == nullptr || xw == 0) return;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, xw, &attributes) == 0) return;
    Visual* visual = attributes.visual;
    if (visual == nullptr || (visual->c_class != TrueColor && visual->c_class != DirectColor)) {
      return;  // every X server of today offers true colour by default
    }
    const int width = attributes.width, height = attributes.height;
    if (width <= 0 || height <= 0) return;
    float scale = 1.0f, unused = 1.0f;
    // Only the horizontal content scale is used. At scale 2 the image side is lround(22 × 2) = 44
    // pixels; a scale of zero or below counts as 1.
    glfwGetWindowContentScale(window_, &scale, &unused);
    // The image fills 22 × 22 points, centred in the window.
    const int side = static_cast<int>(std::lround(kStatusImageSize * (scale > 0 ? scale : 1.0f)));
    // With no dark callback the light bar is used.
    const bool dark = dark_ && dark_();
    const std::vector<status_paint::Rgb> colours =
        status_paint::compose(image_, width, height, side, dark ? kDarkBar : kLightBar);

    // Xlib works out bytes_per_line for 32-bit padded rows. The pixel buffer is then allocated
    // below as bytes_per_line × height, zeroed, and handed to the image, which releases it on
    // destruction.
    XImage* picture =
        XCreateImage(display, visual, static_cast<unsigned>(attributes.depth), ZPixmap, 0, nullptr,
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (picture == nullptr) return;
    picture->data = static_cast<char*>(std::calloc(
        static_cast<std::size_t>(picture->bytes_per_line), static_cast<std::size_t>(height)));
    if (picture->data == nullptr) {
      XDestroyImage(picture);
      return;
    }
    const auto red = static_cast<std::uint32_t>(visual->red_mask);
    const auto green = static_cast<std::uint32_t>(visual->green_mask);
    const auto blue = static_cast<std::uint32_t>(visual->blue_mask);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // compose() gives width colours per row, top row first, so pixel (x, y) is entry y × width
        // + x; at width 26, pixel (3, 2) is entry 55.
        const status_paint::Rgb c =
            colours[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)];
        XPutPixel(picture, x, y, status_paint::pack(c, red, green, blue));
      }
    }
    // Made on the first paint against this window and reused for every later one.
    if (gc_ == nullptr) gc_ = XCreateGC(display, xw, 0, nullptr);
    XPutImage(display, xw, gc_, picture, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XDestroyImage(picture);  // frees the pixels too
    // Sends the buffered requests to the server now rather than waiting for the next event read.
    XFlush(display);
    ++frames_;
    // The frame count is formatted only when trace logging is on.
    if (tessary_log::enabled(tessary_log::Level::Trace)) {
      tessary_log::trace(kTarget, "status item frame " + std::to_string(frames_));
    }
  }

  GLFWwindow* window_;
  std::function<bool()> dark_;
  std::function<void()> click_;
  tessary_ui::Pixels image_;
  GC gc_ = nullptr;
  std::uint64_t frames_ = 0;
};

}  // namespace

// With no work area, the size still comes from status_place over an empty rectangle, but the
// window is never moved.
std::unique_ptr<StatusItem> open_status_window(double length, std::function<bool()> dark) {
  const auto area = glfw_screen::primary_work_area();
  const double scale = glfw_screen::primary().scale;
  // Hints are reset before creation and again after it, so these settings do not carry over to
  // later windows.
  glfwDefaultWindowHints();
  // No GL context: the picture is a few hundred pixels, put by the X server.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  // The window is created hidden so the panel and taskbar properties are on it before it is first
  // mapped. It is shown once the wrapper has installed its callbacks.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
  glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Ambervane");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "ambervane-status");
  // The length × 22 point box becomes pixels at the primary scale. At scale 2 on a 2560-wide area
  // starting at x 1920, a length of 26 gives a 52 × 44 window at x 4428.
  const geometry::ScreenRect place = geometry::status_place(
      area.value_or(geometry::ScreenRect{0, 0, 0, 0}), scale, length, kStatusHeight);
  GLFWwindow* window = glfwCreateWindow(place.width, place.height, kStatusTitle, nullptr, nullptr);
  glfwDefaultWindowHints();
  // Creation failure returns null; the hints were already reset above.
  if (!window) return nullptr;
  tessary_ui::x11::skip_taskbar(window);
  tessary_ui::x11::as_panel(window);
  if (area) glfwSetWindowPos(window, place.x, place.y);
  auto item = std::make_unique<StatusWindow>(window, std::move(dark));
  glfwShowWindow(window);
  return item;
}

}  // namespace tessary_tray
