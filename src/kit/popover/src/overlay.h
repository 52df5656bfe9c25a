// The popover window's per-frame companion: keeps the window hidden until the status item is
// first clicked, hides it on Escape or when it loses the keyboard focus, and keeps its height
// in step with the page.
#pragma once

#include "ui/host.h"

namespace tessary_popover::overlay {

// What the overlay needs of the window; the tray's overlay functions in the application.
class Window {
 public:
  virtual ~Window() = default;
  virtual void keep_hidden_until_clicked() = 0;
  virtual void hide() = 0;
  virtual void set_height(double height) = 0;
};

// The tray's overlay window (main thread).
Window& tray_window();

class Overlay {
 public:
  // Once at the start of every frame: true when it hid the window in this frame.
  bool frame(const tessary_ui::FrameInput& input, double height, Window& window = tray_window());

  bool was_focused() const { return was_focused_; }

 private:
  bool was_focused_ = false;
};

}  // namespace tessary_popover::overlay
