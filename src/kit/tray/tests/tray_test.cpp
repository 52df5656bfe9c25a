/*
 * Drives Tray through fake status items and surfaces, with hooks that report a settable clock and
 * a flag, queue jobs and log the show callbacks. The fixture gives the tray a button at the bottom
 * right of a 1280 by 775 screen and an adopted 360 by 520 overlay, then clears the log. Tests
 * click, hide and move the clock to check when the overlay shows, where it goes and which surface
 * calls happen in which order.
 */
#include "tray/tray.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace tessary_tray {
namespace {

using namespace std::chrono_literals;
using testing::FakeStatusItem;
using testing::FakeSurface;

class TrayTest : public ::testing::Test {
 protected:
  // The hooks are the clock, a flag whose false value blocks showing, the job queue, and the
  // refresh_notices and on_show loggers. A null hook is allowed, as the bare trays below show.
  TrayTest()
      : tray_(Tray::Hooks{
            [this] { return now_; },
            [this] { return main_; },
            [this](std::function<void()> job) { jobs_.push_back(std::move(job)); },
            [this] { log_.calls.push_back("refresh_notices"); },
            [this] { log_.calls.push_back("on_show"); },
        }) {
    auto item = std::make_unique<FakeStatusItem>(geometry::Rect{1254, 778, 26, 22},
                                                 geometry::Rect{0, 0, 1280, 775});
    item_ = item.get();
    tray_.set_status(std::move(item));
    auto overlay = std::make_unique<FakeSurface>(log_, geometry::Rect{0, 0, 360, 520});
    overlay_ = overlay.get();
    tray_.adopt(std::move(overlay));
    // Clearing drops the calls made while adopting, so each test sees only its own.
    log_.calls.clear();
  }

  void run_jobs() {
    // The queue is moved out before running, so jobs that post new jobs neither disturb this pass
    // nor run in it.
    auto jobs = std::move(jobs_);
    jobs_.clear();
    for (auto& j : jobs) j();
  }

  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(1000s);
  bool main_ = true;
  std::vector<std::function<void()>> jobs_;
  // Declared before tray_, so it is built before the surfaces that log into it and destroyed after
  // the tray that owns them.
  testing::Log log_;
  Tray tray_;
  FakeStatusItem* item_ = nullptr;
  FakeSurface* overlay_ = nullptr;
};

TEST_F(TrayTest, AdoptedOverlayStartsHiddenAndTransparent) {
  Tray t(Tray::Hooks{});
  testing::Log log;
  auto s = std::make_unique<FakeSurface>(log, geometry::Rect{0, 0, 360, 520});
  FakeSurface* raw = s.get();
  t.adopt(std::move(s));
  // Adopting only makes the overlay, hidden and at alpha 0, and does not count as a click.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"make_overlay"}));
  EXPECT_FALSE(raw->visible());
  EXPECT_EQ(raw->alpha, 0.0);
  EXPECT_FALSE(t.clicked_once());
}

TEST_F(TrayTest, ClickShowsTheOverlayUnderTheButton) {
  item_->click();  // the item's clicks reach the tray
  EXPECT_TRUE(overlay_->visible());
  EXPECT_EQ(overlay_->alpha, 1.0);
  // The x is the screen's right edge less an 8 margin and the width, 1280 − 8 − 360 = 912. The y
  // is the button top less the height and 4, 778 − 520 − 4 = 254.
  EXPECT_EQ(overlay_->frame(), (geometry::Rect{1280 - 8 - 360, 778 - 520 - 4, 360, 520}));
  EXPECT_TRUE(tray_.clicked_once());
  EXPECT_TRUE(tray_.watching_outside());
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"set_origin", "set_alpha", "front_and_key",
                                                  "refresh_notices", "on_show"}));
}

TEST_F(TrayTest, ClickWhileShownHides) {
  tray_.clicked();
  log_.calls.clear();
  tray_.clicked();
  EXPECT_FALSE(overlay_->visible());
  EXPECT_EQ(tray_.hidden_at(), now_);
  EXPECT_FALSE(tray_.watching_outside());
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"order_out"}));
}

TEST_F(TrayTest, ClickSoonAfterAHideDoesNothing) {
  const struct {
    std::chrono::milliseconds after;
    bool shows;
  } cases[] = {{0ms, false}, {299ms, false}, {300ms, true}, {5000ms, true}, {-1ms, false}};
  for (const auto& c : cases) {
    tray_.clicked();
    ASSERT_TRUE(overlay_->visible());
    tray_.hide_overlay();  // Escape, focus loss or the popover
    now_ += c.after;
    tray_.clicked();
    EXPECT_EQ(overlay_->visible(), c.shows) << c.after.count() << " ms";
    if (overlay_->visible()) tray_.hide_overlay();
    now_ += 10s;
  }
}

TEST_F(TrayTest, ClickWithoutWhatItNeedsDoesNothing) {
  main_ = false;
  tray_.clicked();
  EXPECT_FALSE(overlay_->visible());
  main_ = true;

  // A tray with no status item, or with one that reports no button frame, neither shows nor runs
  // the show hooks.
  Tray bare(Tray::Hooks{[this] { return now_; }, [] { return true; }, nullptr, nullptr,
                        [this] { log_.calls.push_back("on_show"); }});
  bare.clicked();  // no status item
  bare.set_status(std::make_unique<FakeStatusItem>(std::nullopt, std::nullopt));
  bare.clicked();  // a status item without a window
  EXPECT_TRUE(log_.calls.empty());

  // A button without a screen still shows the overlay, centred under it.
  tray_.set_status(
      std::make_unique<FakeStatusItem>(geometry::Rect{1254, 778, 26, 22}, std::nullopt));
  tray_.clicked();
  // With no screen, the overlay is centred on the button: 1254 + 26 / 2 = 1267, less half of 360.
  EXPECT_EQ(overlay_->frame().x, 1267 - 180);
}

TEST_F(TrayTest, WithoutAnOverlayAClickStillRunsTheShowHooks) {
  Tray t(Tray::Hooks{[this] { return now_; }, [] { return true; }, nullptr,
                     [this] { log_.calls.push_back("refresh_notices"); },
                     [this] { log_.calls.push_back("on_show"); }});
  t.set_status(std::make_unique<FakeStatusItem>(geometry::Rect{0, 778, 26, 22}, std::nullopt));
  // The show hooks run even with no overlay, but clicked_once stays false because nothing was
  // shown.
  t.clicked();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"refresh_notices", "on_show"}));
  EXPECT_FALSE(t.clicked_once());
}

TEST_F(TrayTest, StaysHiddenUntilTheFirstClick) {
  overlay_->front_and_key();  // the toolkit showed the window on its own
  tray_.keep_hidden_until_clicked();
  // The first call queues one job, and that job hides the overlay the toolkit showed.
  ASSERT_EQ(jobs_.size(), 1u);
  run_jobs();
  EXPECT_FALSE(overlay_->visible());

  // A job still queued when the first click comes does not hide the shown overlay.
  tray_.keep_hidden_until_clicked();
  tray_.clicked();
  run_jobs();
  // A job that runs after the first click leaves the overlay shown. Once clicked, a further call
  // queues nothing.
  EXPECT_TRUE(overlay_->visible());

  tray_.keep_hidden_until_clicked();
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(TrayTest, LosingFocusHidesOnlyWhileShown) {
  overlay_->front_and_key();
  // Focus loss hides only an overlay that a click showed and is being watched.
  overlay_->focus_lost();  // not shown by a click: no watch
  EXPECT_TRUE(overlay_->visible());
  overlay_->order_out();

  tray_.clicked();
  overlay_->focus_lost();
  EXPECT_FALSE(overlay_->visible());
  EXPECT_EQ(tray_.hidden_at(), now_);
  EXPECT_FALSE(tray_.watching_outside());
}

TEST_F(TrayTest, HideWhenHiddenKeepsTheLastHideTime) {
  tray_.clicked();
  tray_.hide_overlay();
  const auto first = tray_.hidden_at();
  now_ += 1s;
  tray_.hide_overlay();
  // A second hide while already hidden does not move the recorded time.
  EXPECT_EQ(tray_.hidden_at(), first);
}

TEST_F(TrayTest, HeightChangesResizeFromTheTop) {
  tray_.clicked();
  const double top = overlay_->frame().top();
  log_.calls.clear();
  // 520.4 counts as the current height and gives no set_frame. 420 resizes with the top edge
  // fixed.
  tray_.set_overlay_height(520.4);
  EXPECT_TRUE(log_.calls.empty());
  tray_.set_overlay_height(420);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"set_frame"}));
  EXPECT_EQ(overlay_->frame().height, 420);
  EXPECT_EQ(overlay_->frame().top(), top);

  Tray none(Tray::Hooks{});
  // Without an overlay the call has nothing to resize and must not fail.
  none.set_overlay_height(100);  // nothing to resize
}

}  // namespace
}  // namespace tessary_tray
