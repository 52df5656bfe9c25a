/*
 * Paints the status image into a raw pixel buffer. compose scales an RGBA image into a centred
 * side × side square by area averaging and blends it over a plain background. pack then turns each
 * resulting colour into one pixel word laid out by three channel masks.
 */
#include "tray/status_paint.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tessary_tray::status_paint {

namespace {

std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Fits an 8-bit value to the mask's width and position. A 5-bit mask 0xF800 shifts by 11 and keeps
// 255 >> 3 = 31, giving 0xF800. A 10-bit mask 0x3FF repeats the byte to 0xFFFF and drops 6 bits,
// so 255 gives 0x3FF.
std::uint32_t channel(std::uint8_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  std::uint32_t v = value;
  if (bits < 8) {
    v >>= 8 - bits;
  } else {
    // Widen by repeating the top bits, so that full intensity stays full.
    std::uint32_t wide = 0;
    for (int filled = 0; filled < bits; filled += 8) wide = (wide << 8) | value;
    v = wide >> (((bits + 7) / 8) * 8 - bits);
  }
  return (v << shift) & mask;
}

}  // namespace

std::vector<Rgb> compose(const tessary_ui::Pixels& image, int width, int height, int side,
                         Rgb background) {
  if (width <= 0 || height <= 0) return {};
  std::vector<Rgb> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                       background);
  const int sw = image.width, sh = image.height;
  // If the image's buffer is not width × height × 4 bytes, the image is not drawn and only the
  // background is returned.
  if (side <= 0 || sw <= 0 || sh <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 4) {
    return out;
  }
  // If side exceeds width or height, x0 or y0 is negative, and the rows and columns that fall
  // outside are skipped below.
  const int x0 = (width - side) / 2;
  const int y0 = (height - side) / 2;
  // Source pixels per target pixel on each axis.
  const double fx = static_cast<double>(sw) / side;
  // For example, 44 source pixels into side 22 gives fx = 2, so each target pixel averages a 2 × 2
  // block. With 3 source pixels into side 2, fx is 1.5, so target 0 takes source 0 at weight 1 and
  // source 1 at weight 0.5.
  const double fy = static_cast<double>(sh) / side;
  for (int ty = 0; ty < side; ++ty) {
    const int y = y0 + ty;
    if (y < 0 || y >= height) continue;
    const double top = ty * fy, bottom = (ty + 1) * fy;
    for (int tx = 0; tx < side; ++tx) {
      const int x = x0 + tx;
      if (x < 0 || x >= width) continue;
      const double left = tx * fx, right = (tx + 1) * fx;
      // Premultiplied sums over the covered source area, weighted by the overlap.
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (int sy = static_cast<int>(top); sy < sh && sy < bottom; ++sy) {
        const double wy = std::min<double>(sy + 1, bottom) - std::max<double>(sy, top);
        if (wy <= 0) continue;
        for (int sx = static_cast<int>(left); sx < sw && sx < right; ++sx) {
          const double wx = std::min<double>(sx + 1, right) - std::max<double>(sx, left);
          if (wx <= 0) continue;
          const std::uint8_t* p =
              &image.rgba[(static_cast<std::size_t>(sy) * static_cast<std::size_t>(sw) +
                           static_cast<std::size_t>(sx)) *
                          4];
          const double w = wx * wy;
          const double alpha = p[3] / 255.0;
          r += w * p[0] * alpha;
          g += w * p[1] * alpha;
          b += w * p[2] * alpha;
          a += w * alpha;
          area += w;
        }
      }
      if (area <= 0) continue;
      r /= area, g /= area, b /= area, a /= area;
      Rgb& o = out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)];
      // Premultiplied colour plus the background times 1 − a. Red at alpha 128 over blue (0,0,255)
      // gives about (128,0,127).
      o = {to_byte(r + background.r * (1 - a)), to_byte(g + background.g * (1 - a)),
           to_byte(b + background.b * (1 - a))};
    }
  }
  return out;
}

std::uint32_t pack(Rgb colour, std::uint32_t red_mask, std::uint32_t green_mask,
                   std::uint32_t blue_mask) {
  return channel(colour.r, red_mask) | channel(colour.g, green_mask) | channel(colour.b, blue_mask);
}

}  // namespace tessary_tray::status_paint
