// PNG bytes to RGBA pixels, 4 bytes per pixel, rows top to bottom.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ui/host.h"

namespace tessary_about {

// Largest side accepted, so that a picture's header cannot size an outsized allocation.
inline constexpr std::uint32_t kMaxSide = 8192;

// Palettes become RGB, depths below 8 become 8, a transparency chunk becomes alpha and 16-bit
// samples keep their high byte; then grey g is (g, g, g, 255), grey with alpha (g, a) is
// (g, g, g, a), RGB gets alpha 255 and RGBA is copied. None for anything that does not decode.
std::optional<tessary_ui::Pixels> decode_png(std::span<const std::uint8_t> png);

}  // namespace tessary_about
