// The status item: a small button at the top of the screen that shows the status image and
// reports clicks. Here it is a window of our own (status_window.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "tray/geometry.h"

namespace tessary_tray {

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // The button's window frame, in points, y up; none when it has no window.
  virtual std::optional<geometry::Rect> frame() const = 0;
  // The visible frame (work area) of the button window's screen; none without a screen.
  virtual std::optional<geometry::Rect> visible_frame() const = 0;
  // Shows the image decoded from PNG bytes; false (the old image stays) when they are no PNG.
  virtual bool set_image(std::span<const std::uint8_t> png) = 0;
  // Called on each click of the button.
  virtual void on_click(std::function<void()> handler) = 0;
};

}  // namespace tessary_tray
