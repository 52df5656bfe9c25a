// A toolkit window as the overlay and the prompt window use it: ordering, frame and alpha, with
// frames in points, y up. The toolkit's implementation is glfw_surface.h.
#pragma once

#include <functional>

#include "tray/geometry.h"

namespace tessary_tray {

class Surface {
 public:
  virtual ~Surface() = default;
  // Level above normal windows, alpha 0, ordered out: the overlay's start.
  virtual void make_overlay() = 0;
  virtual bool visible() const = 0;
  virtual geometry::Rect frame() const = 0;
  virtual void set_origin(geometry::Point origin) = 0;
  // Moves and resizes at once (the toolkit then draws the new size).
  virtual void set_frame(const geometry::Rect& frame) = 0;
  virtual void set_alpha(double alpha) = 0;
  // Orders the window in front and gives it the keyboard.
  virtual void front_and_key() = 0;
  virtual void order_out() = 0;
  // Called when the window loses the keyboard focus (the stand-in of a click elsewhere).
  virtual void on_focus_lost(std::function<void()> handler) = 0;
};

}  // namespace tessary_tray
