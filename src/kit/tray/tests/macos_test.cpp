#include "tray/macos.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "fakes.h"
#include "sync/thread.h"
#include "ui/main_queue.h"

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

// A look service that does not answer other threads until it is let go, then answers dark; it
// records which threads asked.
class HeldLook final : public Look {
 public:
  std::optional<bool> dark() override {
    std::unique_lock lock(mutex_);
    if (tessary_ui::main_queue::is_main_thread()) {
      // Recorded, and not held: a fault here fails the test rather than hanging it.
      ++main_calls_;
      return answering_ ? std::optional<bool>(true) : std::nullopt;
    }
    if (tessary_sync::current_name() == "appearance") ++reader_calls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answering_; });
    return true;
  }
  // Waits (up to a generous bound) until thread "appearance" asked.
  bool asked_by_reader() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return reader_calls_ > 0; });
  }
  void answer() {
    std::lock_guard lock(mutex_);
    answering_ = true;
    changed_.notify_all();
  }
  int main_calls() {
    std::lock_guard lock(mutex_);
    return main_calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answering_ = false;
  int main_calls_ = 0;
  int reader_calls_ = 0;
};

// Start-up's order with a look service that never answers: the first icon is drawn, the thread
// "appearance" starts and makes the first read, and the main thread goes on reading the look as
// light without ever asking the service. When the answer (dark) comes, the posted job redraws
// the icon through the callback and the look is dark from then on.
TEST(Macos, StartUpNeverWaitsForTheLook) {
  auto* held = new HeldLook();
  ASSERT_TRUE(use_look(std::unique_ptr<Look>(held)));
  EXPECT_FALSE(use_look(std::make_unique<HeldLook>())) << "one source per process";
  tray().set_status(std::make_unique<testing::FakeStatusItem>(std::nullopt, std::nullopt));
  // The thread outlives the test and keeps posting: the callback's count lives as long.
  static std::atomic<int> redraws{0};
  set_last_icon({1, bar()});  // the first icon, drawn before the thread starts
  EXPECT_FALSE(last_icon()->dark);
  ASSERT_TRUE(follow_bar([] { ++redraws; }));
  ASSERT_TRUE(held->asked_by_reader());
  // The service has not answered: the main thread reads light and runs the posted jobs.
  EXPECT_FALSE(bar());
  EXPECT_FALSE(dark_mode());
  tessary_ui::main_queue::run_pending();
  EXPECT_EQ(redraws, 0);
  EXPECT_EQ(held->main_calls(), 0);

  held->answer();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (redraws == 0 && std::chrono::steady_clock::now() < end) {
    tessary_ui::main_queue::run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(redraws, 1) << "the dark answer redraws the icon";
  EXPECT_TRUE(bar());
  EXPECT_TRUE(dark_mode());
  EXPECT_EQ(held->main_calls(), 0) << "the main thread asked the service itself";
}

}  // namespace
}  // namespace tessary_tray::macos
