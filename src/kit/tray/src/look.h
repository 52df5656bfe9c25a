// Where the desktop's light or dark look is read (portal.h on this system).
#pragma once

#include <optional>

namespace tessary_tray {

class Look {
 public:
  virtual ~Look() = default;
  // True for dark, false for light; none when nothing answered. May block briefly: call it off
  // the GUI thread.
  virtual std::optional<bool> dark() = 0;
};

}  // namespace tessary_tray
