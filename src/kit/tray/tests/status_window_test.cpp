#include "tray/status_window.h"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "../../ui/tests/xvfb.h"
#include "testing/slowdown.h"
#include "tray/status_paint.h"

// Xlib's macros (None, Bool, Status) go last: they clash with GoogleTest's names.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" Display* glfwGetX11Display(void);

namespace tessary_tray {
namespace {

using namespace std::chrono_literals;

// An opaque square of one colour, as PNG bytes.
std::vector<std::uint8_t> square_png(int side, status_paint::Rgb c) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < side * side; ++i) rgba.insert(rgba.end(), {c.r, c.g, c.b, 255});
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// The top-level window with this name (no window manager runs: they are the root's children).
::Window find(Display* d, const char* name) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  ::Window found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* title = nullptr;
    if (XFetchName(d, children[i], &title) != 0 && title != nullptr) {
      if (std::strcmp(title, name) == 0) found = children[i];
      XFree(title);
    }
  }
  if (children) XFree(children);
  return found;
}

unsigned long pixel_at(Display* d, ::Window w, int x, int y) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return ~0ul;
  const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

// Handles the toolkit's events until `done`, or gives up when that takes far too long.
bool pump_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + tessary_testing::scaled(30s);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    glfwPollEvents();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(StatusWindow, PaintsItsPictureWithTheServersImageCallsAndAgainOnExpose) {
  tessary_ui::testing::Xvfb xvfb;
  if (!xvfb.ready()) GTEST_SKIP() << "no Xvfb";
  ASSERT_TRUE(glfwInit());
  {
    bool dark = false;
    auto item = open_status_window(26.0, [&] { return dark; });
    ASSERT_NE(item, nullptr);
    Display* d = glfwGetX11Display();
    const ::Window w = find(d, kStatusTitle);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(pump_until([&] {
      XWindowAttributes a;
      return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
    }));
    // The 24-bit true-colour visual of Xvfb: 0xRRGGBB.
    ASSERT_TRUE(item->set_image(square_png(44, {255, 0, 0})));
    XSync(d, False);
    EXPECT_EQ(pixel_at(d, w, 13, 11), 0xff0000u) << "the image, centred";
    EXPECT_EQ(pixel_at(d, w, 0, 0), 0xedededu) << "the light bar beside it";
    EXPECT_FALSE(item->set_image(std::vector<std::uint8_t>{1, 2, 3})) << "no PNG";

    // Cleared by the server (as when another window uncovers it): the expose redraws it.
    XSetWindowBackground(d, w, 0);
    XClearArea(d, w, 0, 0, 0, 0, True);
    XSync(d, False);
    EXPECT_EQ(pixel_at(d, w, 13, 11), 0x000000u) << "the clear did not happen";
    EXPECT_TRUE(pump_until([&] { return pixel_at(d, w, 13, 11) == 0xff0000u; }))
        << "not redrawn on expose";

    dark = true;
    ASSERT_TRUE(item->set_image(square_png(44, {0, 0, 255})));
    XSync(d, False);
    EXPECT_EQ(pixel_at(d, w, 13, 11), 0x0000ffu);
    EXPECT_EQ(pixel_at(d, w, 0, 0), 0x292929u) << "the dark bar";
  }
  glfwTerminate();
}

}  // namespace
}  // namespace tessary_tray
