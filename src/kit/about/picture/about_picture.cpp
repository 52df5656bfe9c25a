// Draws the About window's picture with the status-bar icon renderer: the rings with a centre
// number on a rounded dark tile, 1024 × 1024 pixels, written as an 8-bit RGBA PNG (not
// interlaced).
//
//   ambervane_about_picture <out.png>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/icon.h"

namespace {

using namespace ambervane_core::icon;

constexpr std::uint32_t kSide = 1024;
constexpr double kInset = 100.0;   // transparent margin around the tile
constexpr double kRadius = 185.0;  // the tile's corner radius
constexpr std::uint32_t kRings = 700;

// Coverage of the rounded tile at a pixel centre, anti-aliased over one pixel.
double tile_coverage(double x, double y) {
  const double lo = kInset + kRadius;
  const double hi = kSide - kInset - kRadius;
  const double dx = std::max({lo - x, 0.0, x - hi});
  const double dy = std::max({lo - y, 0.0, y - hi});
  const double d = std::sqrt(dx * dx + dy * dy) - kRadius;
  return std::clamp(0.5 - d, 0.0, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out.png>\n", argv[0]);
    return 2;
  }
  Icon icon;
  icon.week = 64.0;
  icon.session = 38.0;
  icon.mark = Mark::number(ambervane_core::budget::Centre::normal(42));
  icon.palette = Palette::claude();
  const Pixmap rings = render_with(icon, Look::dark(), kRings);
  if (rings.data.size() != std::size_t{kRings} * kRings * 4) return 1;

  // Premultiplied while composing, straight alpha when written.
  std::vector<double> canvas(std::size_t{kSide} * kSide * 4, 0.0);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      double* d = &canvas[(std::size_t{y} * kSide + x) * 4];
      const double a = tile_coverage(x + 0.5, y + 0.5);
      // A slight vertical shade from (44, 44, 48) at the top to (24, 24, 27) at the bottom.
      const double t = static_cast<double>(y) / (kSide - 1);
      const double shade[3] = {44 - 20 * t, 44 - 20 * t, 48 - 21 * t};
      for (int c = 0; c < 3; ++c) d[c] = shade[c] / 255.0 * a;
      d[3] = a;
    }
  }
  const std::uint32_t off = (kSide - kRings) / 2;
  for (std::uint32_t y = 0; y < kRings; ++y) {
    for (std::uint32_t x = 0; x < kRings; ++x) {
      const std::uint8_t* s = &rings.data[(std::size_t{y} * kRings + x) * 4];
      double* d = &canvas[(std::size_t{y + off} * kSide + x + off) * 4];
      const double sa = s[3] / 255.0;
      for (int c = 0; c < 4; ++c) d[c] = s[c] / 255.0 + d[c] * (1.0 - sa);
    }
  }
  std::vector<std::uint8_t> out(canvas.size());
  for (std::size_t i = 0; i < canvas.size(); i += 4) {
    const double a = canvas[i + 3];
    for (int c = 0; c < 3; ++c) {
      const double v = a > 0.0 ? canvas[i + c] / a : 0.0;
      out[i + c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    }
    out[i + 3] = static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0, 1.0) * 255.0));
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, argv[1], 0, out.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "could not write %s: %s\n", argv[1], image.message);
    return 1;
  }
  return 0;
}
