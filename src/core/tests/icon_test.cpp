/*
 * Checks the icon renderer. render_with draws an Icon, made of week and optional session
 * percentages, a centre mark and a palette, in a Look at a given side into a premultiplied RGBA
 * Pixmap. png encodes the same drawing at a scale as straight-alpha PNG bytes. Positions are given
 * in icon units, 22 across with the centre at 11, 11, and helpers map them to pixels, so the same
 * expectations hold at any side. Further tests compare the ring outline from outline::arc_stroke
 * against FreeType's stroker, check that several threads draw identical bytes, and check that icon
 * equality and the debug text agree.
 */
#include <ft2build.h>
#include <gtest/gtest.h>
#include <png.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/icon.h"
#include "core/icon_outline.h"

namespace ambervane_core::icon {
namespace {

using budget::Centre;
using Px = std::array<int, 4>;

// A premultiplied pixel of a colour at an opacity of a/255, as the compositing rule gives it
// over transparency with full coverage.
Px premultiplied(const Rgb& c, int a) {
  // Rounds to nearest after scaling: at a = 71, a channel of 255 gives 71, and one of 100 gives
  // 27.84, so 28.
  auto ch = [&](int v) { return static_cast<int>(std::lround(v * a / 255.0)); };
  return {ch(c[0]), ch(c[1]), ch(c[2]), a};
}

Px opaque(const Rgb& c) {
  return {c[0], c[1], c[2], 255};
}

constexpr Px kClear{0, 0, 0, 0};

// The pixel under a point given in icon units.
Px at(const Pixmap& pm, double ux, double uy) {
  // Pixels per icon unit; at side 220 each unit is 10 pixels, so unit point 11.0 falls in pixel
  // 110.
  const double s = pm.width / 22.0;
  // Truncation picks the pixel whose square holds the point. There is no bounds check, so callers
  // keep points within 0 to 22.
  const auto x = static_cast<std::size_t>(ux * s);
  const auto y = static_cast<std::size_t>(uy * s);
  const std::uint8_t* p = &pm.data[(y * pm.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The pixel on the circle of radius r at an angle in degrees clockwise from twelve o'clock.
Px on_ring(const Pixmap& pm, double r, double degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  // Rows grow downwards, so twelve o'clock is at y = 11 − r, and 90 degrees lands at x = 11 + r,
  // which is three o'clock.
  return at(pm, 11.0 + r * std::sin(a), 11.0 - r * std::cos(a));
}

// Radii of the ring centre lines. The FreeType comparison below gives its stroker a radius of one
// unit, so the outer ring spans 9 to 11 and the inner 6.2 to 8.2, which leaves radius 8.6 on bare
// background.
constexpr double kOuter = 10.0;
constexpr double kInner = 7.2;

const Palette kClaude = Palette::claude();
const Palette kCodex = Palette::codex();

Icon icon_of(double week, std::optional<double> session, Mark mark = Mark::blank(),
             Palette palette = Palette::claude()) {
  return Icon{week, session, mark, palette};
}

// The pixels inside a radius around the centre (icon units).
std::vector<Px> centre_pixels(const Pixmap& pm, double radius) {
  std::vector<Px> out;
  const double s = pm.width / 22.0;
  for (std::uint32_t y = 0; y < pm.height; ++y) {
    for (std::uint32_t x = 0; x < pm.width; ++x) {
      // Pixel centres are tested, so a pixel counts only when its centre lies within the radius.
      const double dx = (x + 0.5) / s - 11.0;
      const double dy = (y + 0.5) / s - 11.0;
      if (dx * dx + dy * dy > radius * radius) continue;
      const std::uint8_t* p = &pm.data[(std::size_t{y} * pm.width + x) * 4];
      out.push_back({p[0], p[1], p[2], p[3]});
    }
  }
  return out;
}

// Sampled points lie well inside a ring, so edge anti-aliasing cannot change the byte. The track
// alpha is 71 in the light look and 82 in the dark look, for both palettes.
TEST(IconRender, RingsUsePaletteAndTrackOpacityOnFullyCoveredPixels) {
  struct Case {
    const char* name;
    bool dark;
    Palette palette;
    int track;
  } cases[] = {
      {"light claude", false, kClaude, 71},
      {"dark claude", true, kClaude, 82},
      {"light codex", false, kCodex, 71},
      {"dark codex", true, kCodex, 82},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixmap pm = render_with(icon_of(50, 25, Mark::blank(), c.palette),
                                  c.dark ? Look::dark() : Look::light(), 220);
    ASSERT_EQ(pm.width, 220u);
    ASSERT_EQ(pm.height, 220u);
    ASSERT_EQ(pm.data.size(), 220u * 220u * 4);
    // The week fills the right half, the session the first quarter, both clockwise from twelve.
    EXPECT_EQ(on_ring(pm, kOuter, 20), opaque(c.palette.week));
    EXPECT_EQ(on_ring(pm, kOuter, 160), opaque(c.palette.week));
    EXPECT_EQ(on_ring(pm, kOuter, 200), premultiplied(c.palette.week, c.track));
    EXPECT_EQ(on_ring(pm, kOuter, 340), premultiplied(c.palette.week, c.track));
    EXPECT_EQ(on_ring(pm, kInner, 45), opaque(c.palette.session));
    EXPECT_EQ(on_ring(pm, kInner, 135), premultiplied(c.palette.session, c.track));
    EXPECT_EQ(on_ring(pm, kInner, 300), premultiplied(c.palette.session, c.track));
    // Between the rings, inside them, and in the corners nothing is drawn.
    EXPECT_EQ(on_ring(pm, 8.6, 200), kClear);
    EXPECT_EQ(at(pm, 11, 11), kClear);
    EXPECT_EQ(at(pm, 0.2, 0.2), kClear);
    EXPECT_EQ(at(pm, 21.8, 21.8), kClear);
  }
}

TEST(IconRender, FillStartsAtTwelveAndRunsClockwiseWithRoundCaps) {
  const Pixmap pm = render_with(icon_of(25, std::nullopt), Look::light(), 440);
  const Px fill = opaque(kClaude.week);
  const Px track = premultiplied(kClaude.week, 71);
  // The quarter from twelve to three o'clock, plus a round cap of one unit (about 5.7 degrees
  // on the outer ring) beyond each end.
  for (double deg : {0.0, 30.0, 60.0, 89.0}) EXPECT_EQ(on_ring(pm, kOuter, deg), fill) << deg;
  // A one-unit cap on radius 10 spans 1/10 radian, about 5.7 degrees. So 92.5 and −2.5 fall inside
  // the caps, while 97.5 and 352.5 fall just past them.
  EXPECT_EQ(on_ring(pm, kOuter, 92.5), fill);
  EXPECT_EQ(on_ring(pm, kOuter, -2.5), fill);
  for (double deg : {97.5, 120.0, 180.0, 270.0, 352.5}) {
    EXPECT_EQ(on_ring(pm, kOuter, deg), track) << deg;
  }
  // The caps are round: inside a cap beyond each end the fill shows; where the corner of a
  // square cap would be, the track does.
  EXPECT_EQ(at(pm, 21.0, 11.8), fill);
  EXPECT_EQ(at(pm, 21.9, 11.9), track);
  // The same check at the start of the fill, whose end point is (11, 1).
  EXPECT_EQ(at(pm, 10.2, 1.0), fill);
  EXPECT_EQ(at(pm, 10.1, 0.1), track);
}

// A value of zero, below zero or NaN draws no fill. Any positive value, however small, draws at
// least the dot made by its caps, so 8 and 352 degrees stay track. Values of 100 and above, and
// infinity, fill the whole ring.
TEST(IconRender, FillValuesAtTheEdges) {
  const Px fill = opaque(kClaude.week);
  const Px track = premultiplied(kClaude.week, 71);
  struct Case {
    double week;
    std::vector<double> filled;
    std::vector<double> unfilled;
  } cases[] = {
      {0.0, {}, {0, 90, 180, 270}},
      {-5.0, {}, {0, 90, 180, 270}},
      {std::numeric_limits<double>::quiet_NaN(), {}, {0, 90, 180, 270}},
      // 0.36 degrees: a dot from the round caps at twelve o'clock.
      {0.1, {0.0}, {8, 90, 352}},
      {1e-9, {0.0}, {8, 352}},
      {100.0, {0, 45, 90, 180, 270, 359.5}, {}},
      {250.0, {0, 45, 90, 180, 270, 359.5}, {}},
      {std::numeric_limits<double>::infinity(), {0, 90, 180, 270}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.week);
    const Pixmap pm = render_with(icon_of(c.week, std::nullopt), Look::light(), 440);
    for (double deg : c.filled) EXPECT_EQ(on_ring(pm, kOuter, deg), fill) << deg;
    for (double deg : c.unfilled) EXPECT_EQ(on_ring(pm, kOuter, deg), track) << deg;
  }
}

TEST(IconRender, FullRingHasNoSeamAtTwelve) {
  // Every pixel on the ring's centre line is opaque, across the join at twelve o'clock.
  const Pixmap pm = render_with(icon_of(100, 100), Look::dark(), 880);
  // At 880 pixels a unit is 40 pixels, so stepping 0.05 degrees on radius 10 moves well under a
  // pixel, and a one-pixel gap at the closing point would be found.
  for (double deg = -3.0; deg <= 3.0; deg += 0.05) {
    EXPECT_EQ(on_ring(pm, kOuter, deg), opaque(kClaude.week)) << deg;
    EXPECT_EQ(on_ring(pm, kInner, deg), opaque(kClaude.session)) << deg;
  }
}

// An absent session draws no inner ring at all, whereas a session of 0 still draws its track.
TEST(IconRender, WithoutSessionThereIsNoInnerTrack) {
  const Pixmap pm = render_with(icon_of(40, std::nullopt), Look::light(), 220);
  for (double deg : {0.0, 90.0, 180.0, 270.0}) EXPECT_EQ(on_ring(pm, kInner, deg), kClear);
  const Pixmap zero = render_with(icon_of(40, 0.0), Look::light(), 220);
  EXPECT_EQ(on_ring(zero, kInner, 90), premultiplied(kClaude.session, 71));
}

// The alpha is clamped to 0 through 1, with NaN counting as 0, then scaled by 255 and rounded. So
// 0.25 gives 63.75, which rounds to 64, and 0.5 gives 127.5, which rounds to 128.
TEST(IconRender, TrackOpacityIsLimitedAndRounded) {
  struct Case {
    float alpha;
    int expected;
  } cases[] = {{1.7f, 255},
               {1.0f, 255},
               {0.25f, 64},
               {0.5f, 128},
               {0.0f, 0},
               {-0.3f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpha);
    Look look = Look::light();
    look.track_alpha = c.alpha;
    const Pixmap pm = render_with(icon_of(0, 0), look, 220);
    EXPECT_EQ(on_ring(pm, kOuter, 90), premultiplied(kClaude.week, c.expected));
    EXPECT_EQ(on_ring(pm, kInner, 90), premultiplied(kClaude.session, c.expected));
  }
}

// Stale and no-access both draw in kGrey instead of the palette. Stale still fills to the stored
// percentages, while no-access draws only the tracks.
TEST(IconRender, StaleAndNoAccessAreGrey) {
  const Px grey_track = premultiplied(kGrey, 71);
  {
    // Stale keeps the stored values, in grey.
    const Pixmap pm = render_with(icon_of(50, 25, Mark::stale(), kCodex), Look::light(), 220);
    EXPECT_EQ(on_ring(pm, kOuter, 90), opaque(kGrey));
    EXPECT_EQ(on_ring(pm, kOuter, 270), grey_track);
    EXPECT_EQ(on_ring(pm, kInner, 45), opaque(kGrey));
    EXPECT_EQ(on_ring(pm, kInner, 135), grey_track);
  }
  {
    // NoAccess draws the tracks only.
    const Pixmap pm = render_with(icon_of(50, 25, Mark::no_access(), kCodex), Look::light(), 220);
    for (double deg : {0.0, 45.0, 90.0, 270.0}) {
      EXPECT_EQ(on_ring(pm, kOuter, deg), grey_track) << deg;
      EXPECT_EQ(on_ring(pm, kInner, deg), grey_track) << deg;
    }
  }
}

TEST(IconRender, CentreMarksHaveTheirColours) {
  // Every fully covered pixel of the centre has the mark's colour, and there are some.
  struct Case {
    const char* name;
    Mark mark;
    bool dark;
    Rgb colour;
  } cases[] = {
      {"Normal(89) light", Mark::number(Centre::normal(89)), false, {29, 29, 31}},
      {"Normal(90) light", Mark::number(Centre::normal(90)), false, {212, 161, 0}},
      {"Normal(7) dark", Mark::number(Centre::normal(7)), true, {255, 255, 255}},
      {"Normal(99) dark", Mark::number(Centre::normal(99)), true, {255, 214, 10}},
      {"Over(0)", Mark::number(Centre::over(0)), false, kRed},
      {"Over(95)", Mark::number(Centre::over(95)), true, kRed},
      {"Stale", Mark::stale(), false, kGrey},
      {"NoAccess", Mark::no_access(), true, kOrange},
      {"FreshDay", Mark::fresh_day(), false, kGreen},
      {"WeekUsed", Mark::week_used(), true, kRed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixmap pm =
        render_with(icon_of(30, 30, c.mark), c.dark ? Look::dark() : Look::light(), 440);
    // Only fully covered pixels are checked, because edge pixels are blended. Requiring more than
    // 100 of them proves the mark was actually drawn.
    int full = 0;
    for (const Px& p : centre_pixels(pm, 5.0)) {
      if (p[3] != 255) continue;
      ++full;
      EXPECT_EQ(p, opaque(c.colour));
      // Stops at the first wrong pixel, so one bad mark reports one failure instead of hundreds.
      if (p != opaque(c.colour)) break;
    }
    EXPECT_GT(full, 100);
  }
  const Pixmap blank = render_with(icon_of(30, 30, Mark::blank()), Look::light(), 220);
  // With a blank mark, nothing at all is drawn within radius 5, not even partial cover.
  for (const Px& p : centre_pixels(blank, 5.0)) ASSERT_EQ(p, kClear);
}

TEST(IconRender, DotRadiusFollowsTheEmSize) {
  Look popover = Look::light();
  popover.centre = 6.4f;  // dot radius 2.6 × 6.4 / 7.4 ≈ 2.25 units
  const Pixmap big = render_with(icon_of(0, 0, Mark::fresh_day()), Look::light(), 440);
  const Pixmap small = render_with(icon_of(0, 0, Mark::fresh_day()), popover, 440);
  EXPECT_EQ(at(big, 11.0, 11.0), opaque(kGreen));
  EXPECT_EQ(at(small, 11.0, 11.0), opaque(kGreen));
  // The default em of 7.4 gives a dot radius of 2.6 units. So 2.45 lies inside the large dot but
  // outside the 2.25-unit small one, and 2.75 lies outside both.
  EXPECT_EQ(at(big, 11.0 + 2.45, 11.0), opaque(kGreen));
  EXPECT_EQ(at(small, 11.0 + 2.45, 11.0), kClear);
  EXPECT_EQ(at(big, 11.0 + 2.75, 11.0), kClear);
  EXPECT_EQ(at(small, 11.0, 11.0 - 2.1), opaque(kGreen));
}

// The ink box of the centre text in icon units: left, top, right, bottom.
std::array<double, 4> ink_box(const Pixmap& pm) {
  const double s = pm.width / 22.0;
  // Starts inverted at ±1e9 and grows to the outer edges of every pixel with any alpha within 5
  // units of the centre, clear of the inner ring's edge at 6.2. If nothing is drawn the box stays
  // inverted.
  double box[4] = {1e9, 1e9, -1e9, -1e9};
  for (std::uint32_t y = 0; y < pm.height; ++y) {
    for (std::uint32_t x = 0; x < pm.width; ++x) {
      const double dx = (x + 0.5) / s - 11.0;
      const double dy = (y + 0.5) / s - 11.0;
      if (dx * dx + dy * dy > 25.0) continue;
      if (pm.data[(std::size_t{y} * pm.width + x) * 4 + 3] == 0) continue;
      box[0] = std::min(box[0], x / s);
      box[1] = std::min(box[1], y / s);
      box[2] = std::max(box[2], (x + 1) / s);
      box[3] = std::max(box[3], (y + 1) / s);
    }
  }
  return {box[0], box[1], box[2], box[3]};
}

TEST(IconRender, CentreTextIsCentredOnItsLine) {
  // "88" is nearly symmetric; its baseline lies (932 − 189) / 2000 × 7.4 units below 11.3.
  const double baseline = 11.3 + (932.0 - 189.0) / 2000.0 * 7.4;
  const Pixmap pm =
      render_with(icon_of(0, std::nullopt, Mark::number(Centre::normal(88))), Look::light(), 880);
  const auto box = ink_box(pm);
  // Centring is checked to 0.15 units, and the width allows 0.8 units for the side bearings of 2 ×
  // 568 / 1000 × 7.4 ≈ 8.4 units.
  EXPECT_NEAR((box[0] + box[2]) / 2.0, 11.0, 0.15);
  EXPECT_NEAR(box[3], baseline, 0.15);
  // Two digits of 568 units each, less their side bearings.
  EXPECT_NEAR(box[2] - box[0], 2 * 568 / 1000.0 * 7.4, 0.8);

  // A smaller em shrinks the text about the same line.
  Look popover = Look::light();
  popover.centre = 6.4f;
  const auto small = ink_box(
      render_with(icon_of(0, std::nullopt, Mark::number(Centre::normal(88))), popover, 880));
  EXPECT_NEAR((small[0] + small[2]) / 2.0, 11.0, 0.15);
  EXPECT_NEAR(small[3], 11.3 + (932.0 - 189.0) / 2000.0 * 6.4, 0.15);
  // The width ratio shows the text scales with the em: 6.4 / 7.4 is about 0.865, allowed to vary
  // by 0.03.
  EXPECT_NEAR((small[2] - small[0]) / (box[2] - box[0]), 6.4 / 7.4, 0.03);
}

TEST(IconRender, CentreCanBeSwitchedOffByAnUnusableEmSize) {
  // Zero, negative, NaN and infinite em sizes all leave the centre empty, while the rings are
  // still drawn.
  for (float em : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                   std::numeric_limits<float>::infinity()}) {
    Look look = Look::dark();
    look.centre = em;
    const Pixmap pm = render_with(icon_of(50, 50, Mark::number(Centre::normal(42))), look, 220);
    for (const Px& p : centre_pixels(pm, 5.0)) ASSERT_EQ(p, kClear) << em;
    EXPECT_EQ(on_ring(pm, kOuter, 90), opaque(kClaude.week));
  }
}

TEST(IconRender, SizesAndTheirLimits) {
  struct Case {
    std::uint32_t size;
    std::uint32_t side;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {22, 22}, {44, 44}, {45, 45}};
  for (const auto& c : cases) {
    const Pixmap pm =
        render_with(icon_of(60, 30, Mark::number(Centre::over(12))), Look::dark(), c.size);
    EXPECT_EQ(pm.width, c.side) << c.size;
    EXPECT_EQ(pm.height, c.side) << c.size;
    EXPECT_EQ(pm.data.size(), std::size_t{c.side} * c.side * 4) << c.size;
  }
  // A square whose bytes cannot be counted gives no pixels instead of a failure.
  const Pixmap huge =
      render_with(icon_of(60, 30), Look::dark(), std::numeric_limits<std::uint32_t>::max());
  EXPECT_TRUE(huge.data.empty());
  EXPECT_TRUE(png(icon_of(60, 30), true, std::numeric_limits<std::uint32_t>::max()).empty());
}

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Uses libpng's simplified read interface. It reads the header first, asks for RGBA output, and
// sizes the buffer with PNG_IMAGE_SIZE for that format. Either step failing gives no value.
std::optional<Decoded> decode(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) return {};
  return out;
}

// The side is 22 pixels per scale step, with a scale of 0 treated as 1. The look alternates with
// scale only so that both looks are covered.
TEST(IconPng, SizeFollowsTheScale) {
  struct Case {
    std::uint32_t scale;
    std::uint32_t side;
  } cases[] = {{0, 22}, {1, 22}, {2, 44}, {3, 66}};
  for (const auto& c : cases) {
    const auto bytes =
        png(icon_of(70, 20, Mark::number(Centre::normal(55))), c.scale % 2 == 0, c.scale);
    ASSERT_FALSE(bytes.empty()) << c.scale;
    const auto image = decode(bytes);
    ASSERT_TRUE(image) << c.scale;
    EXPECT_EQ(image->width, c.side);
    EXPECT_EQ(image->height, c.side);
  }
}

// The PNG holds straight colour while the pixmap is premultiplied, so translucent pixels are
// compared after multiplying back. The decoded byte's rounding of 0.5 becomes up to a / 510 once
// scaled, and the premultiplied byte adds its own 0.5.
TEST(IconPng, HoldsTheRenderedPixelsUnpremultiplied) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    const Icon icon = icon_of(60.0, 58.2, Mark::number(Centre::normal(47)), kCodex);
    const Pixmap pm = render_with(icon, dark ? Look::dark() : Look::light(), 44);
    const auto image = decode(png(icon, dark, 2));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->rgba.size(), pm.data.size());
    int translucent = 0;
    for (std::size_t i = 0; i < pm.data.size(); i += 4) {
      const int a = pm.data[i + 3];
      ASSERT_EQ(image->rgba[i + 3], a) << i;
      for (std::size_t c = 0; c < 3; ++c) {
        if (a == 255) {
          ASSERT_EQ(image->rgba[i + c], pm.data[i + c]) << i;
        } else if (a > 0) {
          // Straight colour times alpha gives the premultiplied byte back.
          ASSERT_NEAR(image->rgba[i + c] * a / 255.0, pm.data[i + c], 0.5 + a / 510.0) << i;
        }
      }
      translucent += a > 0 && a < 255;
    }
    EXPECT_GT(translucent, 0);
    // A fully covered track pixel keeps its colour at 71 or 82 / 255 opacity.
    const std::size_t px = (std::size_t{22} * 44 + 2) * 4;  // left edge of the outer ring
    EXPECT_EQ(image->rgba[px + 3], dark ? 82 : 71);
    // Recovering colour from a byte scaled by 71/255 can drift up to 0.5 × 255 / 71 ≈ 1.8 levels,
    // hence the tolerance of 2.
    EXPECT_NEAR(image->rgba[px + 0], kCodex.week[0], 2);
    EXPECT_NEAR(image->rgba[px + 1], kCodex.week[1], 2);
    EXPECT_NEAR(image->rgba[px + 2], kCodex.week[2], 2);
  }
}

TEST(IconRender, DrawsTheSameFromManyThreads) {
  const Icon icon = icon_of(64.2, 12.5, Mark::number(Centre::over(7)), kCodex);
  const Pixmap expected = render_with(icon, Look::dark(), 88);
  std::vector<std::thread> threads;
  std::vector<int> same(6, 0);
  // Each thread writes only its own element of same, so no locking is needed. All 30 renders must
  // match the single-threaded bytes.
  for (std::size_t t = 0; t < same.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        same[t] += render_with(icon, Look::dark(), 88).data == expected.data;
    });
  }
  for (auto& t : threads) t.join();
  for (int n : same) EXPECT_EQ(n, 5);
}

// Coverage of an outline alone, one byte per pixel.
std::vector<std::uint8_t> coverage(FT_Library lib, FT_Outline& o, int side) {
  struct Target {
    std::vector<std::uint8_t> px;
    int side;
  } target{std::vector<std::uint8_t>(static_cast<std::size_t>(side * side)), side};
  FT_Raster_Params params{};
  params.source = &o;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.user = &target;
  params.clip_box = {0, 0, side, side};
  params.gray_spans = [](int y, int count, const FT_Span* spans, void* user) {
    auto* t = static_cast<Target*>(user);
    for (int i = 0; i < count; ++i) {
      for (int x = spans[i].x; x < spans[i].x + spans[i].len; ++x) {
        t->px[static_cast<std::size_t>(y * t->side + x)] = spans[i].coverage;
      }
    }
  };
  EXPECT_EQ(FT_Outline_Render(lib, &o, &params), 0);
  return target.px;
}

TEST(IconOutline, ArcStrokeCoversWhatFreeTypesStrokerCovers) {
  // The fill's own outline against FreeType's stroker on the same polyline (miter joins, limit
  // 4, round caps): the areas agree to within anti-aliasing at the edges.
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Stroker stroker = nullptr;
  ASSERT_EQ(FT_Stroker_New(lib, &stroker), 0);
  constexpr int kSide = 220;
  constexpr double s = kSide / 22.0;
  for (double r : {10.0, 7.2}) {
    for (double v : {0.1, 0.4, 1.7, 25.0, 60.0, 99.9, 100.0}) {
      SCOPED_TRACE(testing::Message() << "r " << r << " v " << v);
      // A value of 100 or more closes the ring. The polyline has one segment per degree of sweep,
      // rounded up and at least one, so 0.1 percent (0.36 degrees) gives a single segment and 25
      // percent gives 90.
      const bool closed = v >= 100.0;
      const double sweep = v / 100.0 * 360.0;
      const int n = static_cast<int>(std::max(std::ceil(sweep), 1.0));

      outline::Path mine;
      outline::arc_stroke(mine, 11 * s, 11 * s, r * s, s, sweep, n, closed);
      FT_Outline o = mine.view();
      const auto ours = coverage(lib, o, kSide);

      // A stroker radius of s is one unit, half the stroke width, and 4 << 16 is a miter limit of
      // 4.0 in 16.16 fixed point.
      FT_Stroker_Set(stroker, outline::fixed(s), FT_STROKER_LINECAP_ROUND,
                     FT_STROKER_LINEJOIN_MITER, 4 << 16);
      auto pt = [&](int i) {
        const double a = (-90.0 + sweep * i / n) * std::numbers::pi / 180.0;
        return FT_Vector{outline::fixed((11 + r * std::cos(a)) * s),
                         outline::fixed((11 + r * std::sin(a)) * s)};
      };
      FT_Vector p = pt(0);
      FT_Stroker_BeginSubPath(stroker, &p, closed ? 0 : 1);
      // A closed path stops one point short, because point n coincides with point 0 and closing
      // the subpath supplies that last segment.
      for (int i = 1; i <= (closed ? n - 1 : n); ++i) {
        p = pt(i);
        FT_Stroker_LineTo(stroker, &p);
      }
      FT_Stroker_EndSubPath(stroker);
      FT_UInt np = 0;
      FT_UInt nc = 0;
      ASSERT_EQ(FT_Stroker_GetCounts(stroker, &np, &nc), 0);
      std::vector<FT_Vector> points(np);
      std::vector<char> tags(np);
      std::vector<short> contours(nc);
      // The outline starts with zero points and contours, because export appends to what the
      // outline already holds in arrays sized from the counts. Rewind then empties the stroker for
      // the next case.
      FT_Outline ref{};
      ref.points = points.data();
      ref.tags = tags.data();
      ref.contours = contours.data();
      FT_Stroker_Export(stroker, &ref);
      FT_Stroker_Rewind(stroker);
      const auto theirs = coverage(lib, ref, kSide);

      double area_ours = 0;
      double area_theirs = 0;
      int worst = 0;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        area_ours += ours[i];
        area_theirs += theirs[i];
        worst = std::max(worst, std::abs(int{ours[i]} - int{theirs[i]}));
      }
      EXPECT_GT(area_ours, 0);
      // Total coverage must agree within 0.2 percent, and no single pixel may differ by more than
      // 12 of 255 levels.
      EXPECT_NEAR(area_ours / area_theirs, 1.0, 0.002);
      EXPECT_LE(worst, 12);
    }
  }
  FT_Stroker_Done(stroker);
  FT_Done_FreeType(lib);
}

// Floating values always show a fraction, so 42 prints as 42.0. The session prints as Some(...) or
// None, and each palette colour prints as a byte triple.
TEST(IconIdentity, DebugText) {
  struct Case {
    Icon icon;
    const char* text;
  } cases[] = {
      {icon_of(42, 7.25, Mark::number(Centre::normal(12))),
       "Icon { week: 42.0, session: Some(7.25), mark: Number(Normal(12)), palette: Palette { "
       "week: [229, 103, 62], session: [245, 166, 35] } }"},
      {icon_of(0.1, std::nullopt, Mark::number(Centre::over(3)), kCodex),
       "Icon { week: 0.1, session: None, mark: Number(Over(3)), palette: Palette { week: [47, "
       "124, 246], session: [31, 181, 168] } }"},
      {icon_of(100, 0, Mark::stale()),
       "Icon { week: 100.0, session: Some(0.0), mark: Stale, palette: Palette { week: [229, 103, "
       "62], session: [245, 166, 35] } }"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug(c.icon), c.text);

  struct MarkCase {
    Mark mark;
    const char* text;
  } marks[] = {
      {Mark::stale(), "Stale"},
      {Mark::no_access(), "NoAccess"},
      {Mark::week_used(), "WeekUsed"},
      {Mark::fresh_day(), "FreshDay"},
      {Mark::blank(), "Blank"},
      {Mark::number(Centre::normal(0)), "Number(Normal(0))"},
      {Mark::number(Centre::over(99)), "Number(Over(99))"},
  };
  for (const auto& m : marks) EXPECT_EQ(debug(m.mark), m.text);
}

// Each icon in the list differs from base in one respect: a tiny change in either percentage, a
// missing session, the centre kind or value, the mark kind, or the palette. Each must change both
// equality and the debug text.
TEST(IconIdentity, TextsAreEqualExactlyWhenIconsAre) {
  const Icon base = icon_of(42.1234, 7.25, Mark::number(Centre::normal(12)));
  const Icon different[] = {
      icon_of(42.1235, 7.25, Mark::number(Centre::normal(12))),
      icon_of(42.1234, std::nullopt, Mark::number(Centre::normal(12))),
      icon_of(42.1234, 7.2500001, Mark::number(Centre::normal(12))),
      icon_of(42.1234, 7.25, Mark::number(Centre::over(12))),
      icon_of(42.1234, 7.25, Mark::number(Centre::normal(13))),
      icon_of(42.1234, 7.25, Mark::fresh_day()),
      icon_of(42.1234, 7.25, Mark::number(Centre::normal(12)), kCodex),
  };
  for (const Icon& d : different) {
    EXPECT_NE(d, base);
    EXPECT_NE(debug(d), debug(base));
  }
  // The centre of a mark other than a number is not part of it.
  const Mark odd{Mark::Kind::Stale, Centre::over(5)};
  EXPECT_EQ(odd, Mark::stale());
  EXPECT_EQ(debug(icon_of(1, 2, odd)), debug(icon_of(1, 2, Mark::stale())));
}

}  // namespace
}  // namespace ambervane_core::icon
