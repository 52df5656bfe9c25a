#include "popover/overlay.h"

#include "tray/macos.h"

namespace tessary_popover::overlay {

namespace {

class TrayWindow final : public Window {
 public:
  void keep_hidden_until_clicked() override { tessary_tray::macos::keep_hidden_until_clicked(); }
  void hide() override { tessary_tray::macos::hide_overlay(); }
  void set_height(double height) override { tessary_tray::macos::set_overlay_height(height); }
};

}  // namespace

Window& tray_window() {
  static auto* w = new TrayWindow();
  return *w;
}

bool Overlay::frame(const tessary_ui::FrameInput& input, double height, Window& window) {
  window.keep_hidden_until_clicked();
  const bool focused = input.focused.value_or(false);
  bool hid = false;
  if (focused || !was_focused_) {
    if (input.escape_presses > 0) hid = true;
  } else {
    hid = true;  // the focus went away since the previous frame
  }
  if (hid) window.hide();
  // The window manager reports a shown window's focus a frame late: the frame that hides it
  // counts as unfocused, or the next show would read as another loss of focus and hide at once.
  was_focused_ = focused && !hid;
  window.set_height(height);
  return hid;
}

}  // namespace tessary_popover::overlay
