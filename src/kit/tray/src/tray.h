// The status item and its overlay: the state the main thread keeps for them (the slots) and what
// a click, a hide, a height change and the first frames do. The stand-ins come in from outside,
// so the rules run the same over the toolkit's windows and over test fakes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "tray/status_item.h"
#include "tray/surface.h"

namespace tessary_tray {

class Tray {
 public:
  using Clock = std::chrono::steady_clock;
  // A click within this time after a hide does nothing.
  static constexpr std::chrono::milliseconds kClickAfterHide{300};

  struct Hooks {
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<bool()> main_thread;
    // Posts a job to the main-thread queue.
    std::function<void(std::function<void()>)> post;
    // Runs on each show: the notification permission refresh, then the show callback.
    std::function<void()> refresh_notices;
    std::function<void()> on_show;
  };

  explicit Tray(Hooks hooks) : hooks_(std::move(hooks)) {}

  // STATUS: the item; its clicks come to clicked().
  void set_status(std::unique_ptr<StatusItem> item);
  StatusItem* status() const { return status_.get(); }

  // OVERLAY: turns the surface into the hidden overlay (replacing an earlier one).
  void adopt(std::unique_ptr<Surface> overlay);
  Surface* overlay() const { return overlay_.get(); }

  // The status button's action: hides a shown overlay, or shows it under the button.
  void clicked();
  // Orders a visible overlay out and notes when; drops the outside-click watch in any case.
  void hide_overlay();
  // Resizes the overlay from its top edge when the height differs by 0.5 points or more.
  void set_overlay_height(double height);
  // Until the first click, posts a job that orders the overlay out again.
  void keep_hidden_until_clicked();

  bool clicked_once() const { return clicked_; }
  bool watching_outside() const { return outside_; }
  std::optional<Clock::time_point> hidden_at() const { return hidden_at_; }

 private:
  Hooks hooks_;
  std::unique_ptr<StatusItem> status_;
  std::unique_ptr<Surface> overlay_;
  bool clicked_ = false;
  bool outside_ = false;
  std::optional<Clock::time_point> hidden_at_;
};

}  // namespace tessary_tray
