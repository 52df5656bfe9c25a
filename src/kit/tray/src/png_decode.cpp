/*
 * Decodes PNG bytes with libpng's simplified API. begin_read reads the header, sides of 0 or above
 * 4096 are refused, and finish_read converts the image into packed 8-bit RGBA rows. The buffer is
 * sized by PNG_IMAGE_SIZE, at most 4096 × 4096 × 4 bytes.
 */
#include "tray/png_decode.h"

#include <png.h>

#include <cstring>

namespace tessary_tray {

namespace {
constexpr png_uint_32 kMaxSide = 4096;
}

std::optional<tessary_ui::Pixels> decode_png(std::span<const std::uint8_t> png) {
  if (png.empty()) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  tessary_ui::Pixels out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace tessary_tray
