// Writes a PNG contact sheet of representative icons: one row per mark and look (light rows on
// a light bar colour, dark rows on a dark one), one column per value (0, 25, 60 and 100 %), with
// and without a session ring, in the Claude and the Codex palette.
//
//   ambervane_contact_sheet <out.png> [cell pixels, default 88]
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/icon.h"

namespace {

using ambervane_core::budget::Centre;
using namespace ambervane_core::icon;

// One look of the status bar: whether its icons are drawn dark, and the bar colour that fills the
// rows of that look.
struct Bar {
  bool dark;
  Rgb background;
};

}  // namespace

// Renders every mark in both looks and both palettes into one RGBA buffer, then writes it with
// libpng's simplified API. It exits with 2 on bad arguments and 1 on allocation, render or write
// failure.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out.png> [cell pixels]\n", argv[0]);
    return 2;
  }
  unsigned cell = 88;
  if (argc >= 3) {
    char* end = nullptr;
    const long v = std::strtol(argv[2], &end, 10);
    // strtol reports the first unread character through end, so this rejects an empty argument,
    // trailing text and values outside 1 to 1024.
    if (end == argv[2] || *end != '\0' || v < 1 || v > 1024) {
      std::fprintf(stderr, "cell pixels must be 1 to 1024\n");
      return 2;
    }
    cell = static_cast<unsigned>(v);
  }

  // Each mark gives one row per bar, so this list and bars together set the row count.
  const Mark marks[] = {
      Mark::number(Centre::normal(7)),
      Mark::number(Centre::normal(42)),
      Mark::number(Centre::normal(95)),
      Mark::number(Centre::over(13)),
      Mark::stale(),
      Mark::no_access(),
      Mark::week_used(),
      Mark::fresh_day(),
      Mark::blank(),
  };
  const Bar bars[] = {{false, {236, 236, 236}}, {true, {40, 40, 42}}};
  const double values[] = {0.0, 25.0, 60.0, 100.0};
  const Palette palettes[] = {Palette::claude(), Palette::codex()};

  // The gap between cells is an eighth of a cell; with the default 88 it is 11 pixels, so each
  // cell advances 99.
  const unsigned pad = cell / 8;
  const unsigned step = cell + pad;
  // Two palettes times ring and no ring times four values make 16 columns, matching the nested
  // loops below.
  const unsigned columns = 2 * 2 * 4;
  const unsigned rows = static_cast<unsigned>(std::size(marks) * std::size(bars));
  const unsigned width = columns * step + pad;
  // With the default cell, 18 rows give a 1595 × 1793 sheet.
  const unsigned height = rows * step + pad;
  std::vector<std::uint8_t> sheet;
  try {
    // Four bytes a pixel, all 255, so the sheet starts opaque white; the size is computed in
    // size_t to avoid unsigned overflow.
    sheet.assign(std::size_t{width} * height * 4, 255);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "no memory for a %u × %u sheet\n", width, height);
    return 1;
  }

  unsigned row = 0;
  for (const Bar& bar : bars) {
    for (const Mark& mark : marks) {
      // The row's band in the bar's colour.
      for (unsigned y = row * step; y < (row + 1) * step + pad && y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
          std::uint8_t* px = &sheet[(std::size_t{y} * width + x) * 4];
          px[0] = bar.background[0];
          px[1] = bar.background[1];
          px[2] = bar.background[2];
          px[3] = 255;
        }
      }
      unsigned col = 0;
      for (const Palette& palette : palettes) {
        // Ring columns come first in each palette's group of four values.
        for (bool session : {true, false}) {
          for (double v : values) {
            Icon icon{v, std::nullopt, mark, palette};
            // The ring is shown at 70 % of the week value, except that a full 100 stays full.
            if (session) icon.session = v == 100.0 ? 100.0 : v * 0.7;
            const Pixmap pm = render_with(icon, bar.dark ? Look::dark() : Look::light(), cell);
            if (pm.data.empty()) return 1;
            const unsigned ox = pad + col * step;
            const unsigned oy = pad + row * step;
            for (unsigned y = 0; y < cell; ++y) {
              for (unsigned x = 0; x < cell; ++x) {
                const std::uint8_t* s = &pm.data[(std::size_t{y} * cell + x) * 4];
                std::uint8_t* d = &sheet[(std::size_t{oy + y} * width + ox + x) * 4];
                for (int c = 0; c < 3; ++c) {
                  // Source-over blending that takes the icon's colours as already multiplied by
                  // alpha; +127 rounds the division by 255. The sheet's alpha stays 255.
                  d[c] = static_cast<std::uint8_t>(s[c] + (d[c] * (255u - s[3]) + 127) / 255);
                }
              }
            }
            ++col;
          }
        }
      }
      ++row;
    }
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  // A row stride of 0 lets libpng derive it from the width and format; a return of 0 means
  // failure, with the reason left in image.message.
  if (png_image_write_to_file(&image, argv[1], 0, sheet.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "could not write %s: %s\n", argv[1], image.message);
    return 1;
  }
  return 0;
}
