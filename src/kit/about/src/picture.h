// The About window's picture: a 1024 × 1024 RGBA PNG drawn at build time by the icon renderer.
#pragma once

#include <cstdint>
#include <span>

extern "C" {
extern const std::uint8_t ambervane_about_picture_start[];
extern const std::uint8_t ambervane_about_picture_end[];
}

namespace tessary_about::picture {

// The PNG bytes; they live as long as the process.
inline std::span<const std::uint8_t> png() {
  return {ambervane_about_picture_start, ambervane_about_picture_end};
}

}  // namespace tessary_about::picture
