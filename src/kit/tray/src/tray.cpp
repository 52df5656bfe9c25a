/*
 * Ties the status item's clicks to the overlay's show and hide. set_status sends each click to
 * clicked(), and adopt makes the surface a hidden overlay that is hidden again when it loses the
 * keyboard while the outside watch is on. clicked() hides a visible overlay; otherwise, unless a
 * hide was too recent, it places the overlay under the button and shows it. hide_overlay records
 * the time that check uses.
 */
#include "tray/tray.h"

namespace tessary_tray {

void Tray::set_status(std::unique_ptr<StatusItem> item) {
  status_ = std::move(item);
  if (status_) status_->on_click([this] { clicked(); });
}

void Tray::adopt(std::unique_ptr<Surface> overlay) {
  overlay_ = std::move(overlay);
  if (!overlay_) return;
  overlay_->make_overlay();
  // Losing the keyboard counts as a click elsewhere while the watch is on.
  overlay_->on_focus_lost([this] {
    if (outside_) hide_overlay();
  });
}

void Tray::clicked() {
  if (overlay_ && overlay_->visible()) {
    hide_overlay();
    return;
  }
  const Clock::time_point now = hooks_.now();
  // A click before the recorded hide time, or under 300 ms after it, is dropped: hidden at t, a
  // click at t + 200 ms does nothing, while one at t + 300 ms shows the overlay.
  if (hidden_at_ && (now < *hidden_at_ || now - *hidden_at_ < kClickAfterHide)) return;
  if (hooks_.main_thread && !hooks_.main_thread()) return;
  if (!status_) return;
  const auto button = status_->frame();
  if (!button) return;
  if (overlay_) {
    const geometry::Rect f = overlay_->frame();
    overlay_->set_origin(
        geometry::overlay_origin(*button, {f.width, f.height}, status_->visible_frame()));
    // Records that a show happened, which stops keep_hidden_until_clicked() from hiding the
    // overlay again.
    clicked_ = true;
    overlay_->set_alpha(1.0);
    overlay_->front_and_key();
  }
  // The watch is turned on even when there is no overlay to show.
  outside_ = true;
  if (hooks_.refresh_notices) hooks_.refresh_notices();
  if (hooks_.on_show) hooks_.on_show();
}

void Tray::hide_overlay() {
  if (overlay_ && overlay_->visible()) {
    overlay_->order_out();
    hidden_at_ = hooks_.now();
  }
  outside_ = false;
}

void Tray::set_overlay_height(double height) {
  if (!overlay_) return;
  if (auto f = geometry::resized(overlay_->frame(), height)) overlay_->set_frame(*f);
}

void Tray::keep_hidden_until_clicked() {
  if (clicked_ || !hooks_.post) return;
  // The job runs later on the main queue and checks again, so a click that comes before it runs
  // keeps the overlay up.
  hooks_.post([this] {
    if (!clicked_ && overlay_) overlay_->order_out();
  });
}

}  // namespace tessary_tray
