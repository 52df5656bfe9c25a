// The status item's picture as the X server takes it: the bar-coloured background with the status
// image scaled into a square and centred, then each colour packed for the window's visual.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/host.h"

namespace tessary_tray::status_paint {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// width × height colours, rows top first: `background` everywhere, and over it `image`
// (straight-alpha RGBA) scaled to side × side pixels by area averaging, centred. An empty or
// malformed image leaves the background alone.
std::vector<Rgb> compose(const tessary_ui::Pixels& image, int width, int height, int side,
                         Rgb background);

// The pixel value of a colour for a true-colour visual with these channel masks (each mask one
// run of bits, as X servers give them; channels wider than 8 bits repeat their top bits).
std::uint32_t pack(Rgb colour, std::uint32_t red_mask, std::uint32_t green_mask,
                   std::uint32_t blue_mask);

}  // namespace tessary_tray::status_paint
