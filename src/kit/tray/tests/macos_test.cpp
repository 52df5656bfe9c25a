#include "tray/macos.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <thread>

namespace tessary_tray::macos {
namespace {

std::vector<std::uint8_t> tiny_png() {
  const std::uint8_t rgba[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba, 0, nullptr);
  out.resize(size);
  return out;
}

template <class F>
auto elsewhere(F f) {
  decltype(f()) r{};
  std::thread([&] { r = f(); }).join();
  return r;
}

// One test, because the last icon is a process-wide slot that starts empty only once.
TEST(Macos, LastIconIsPerMainThreadAndBarCheckRedrawsOnlyWhenTheDrawnDarknessDiffers) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-run-dir", 1);
  int redraws = 0;
  const std::function<void()> redraw = [&] { ++redraws; };
  EXPECT_EQ(last_icon(), std::nullopt);
  check_bar(redraw);  // nothing drawn yet
  EXPECT_EQ(redraws, 0);
  set_last_icon({42, true});
  EXPECT_EQ(last_icon(), (LastIcon{42, true}));
  EXPECT_EQ(elsewhere([] { return last_icon(); }), std::nullopt);
  set_last_icon({7, false});  // drawn for a light bar, and the bar is light
  check_bar(redraw);
  EXPECT_EQ(redraws, 0);
  set_last_icon({7, true});  // drawn for a dark bar
  check_bar(redraw);
  EXPECT_EQ(redraws, 1);
}

TEST(Macos, StatusImageIsCheckedEvenBeforeTheStatusItem) {
  ASSERT_FALSE(has_status_item());
  const auto png = tiny_png();
  EXPECT_TRUE(set_status_image(png));
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  EXPECT_FALSE(set_status_image(junk));
  EXPECT_FALSE(set_status_image({}));
  auto cut = png;
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(set_status_image(cut));
}

TEST(Macos, LookIsLightWithoutStatusItemPortalOrMainThread) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-run-dir", 1);
  EXPECT_FALSE(bar());        // no status item
  EXPECT_FALSE(dark_mode());  // no portal answers
  EXPECT_FALSE(elsewhere([] { return dark_mode(); }));
  EXPECT_FALSE(elsewhere([] { return bar(); }));
}

TEST(Macos, InstallOffTheMainThreadDoesNothing) {
  std::thread([] { install([] {}); }).join();
  EXPECT_EQ(ON_SHOW().get(), nullptr);
  EXPECT_FALSE(has_status_item());
}

TEST(Macos, CallsWithoutWindowsAreHarmless) {
  adopt_overlay(nullptr);
  hide_overlay();
  hide_on_outside_click();
  set_overlay_height(300);
  keep_hidden_until_clicked();
  Target::clicked();
  keep_prompt_window(nullptr);
  front_prompt_window();
  EXPECT_FALSE(tray().clicked_once());
  EXPECT_EQ(tray().overlay(), nullptr);
}

}  // namespace
}  // namespace tessary_tray::macos
