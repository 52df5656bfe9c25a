// PNG bytes to RGBA pixels (the status item's image).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ui/host.h"

namespace tessary_tray {

// Straight-alpha RGBA rows, top first; none when the bytes are no PNG or it is larger than
// 4096 × 4096.
std::optional<tessary_ui::Pixels> decode_png(std::span<const std::uint8_t> png);

}  // namespace tessary_tray
