// The status item on this desktop: a small undecorated window of our own, always on top, at the
// top right of the primary monitor's work area. It draws the status image on a bar-coloured
// background and a mouse press on it is the button's click.
#pragma once

#include <functional>
#include <memory>

#include "tray/status_item.h"

namespace tessary_tray {

inline constexpr const char* kStatusTitle = "Ambervane status";
inline constexpr double kStatusHeight = 22.0;
inline constexpr double kStatusImageSize = 22.0;

// Opens the window, `length` × 22 points; null when the toolkit cannot open it. `dark` tells the
// background colour when drawing. Main thread, with the toolkit running.
std::unique_ptr<StatusItem> open_status_window(double length, std::function<bool()> dark);

}  // namespace tessary_tray
