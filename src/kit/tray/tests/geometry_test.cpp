/*
 * Checks the placement arithmetic with worked numbers. The overlay hangs 4 points under the
 * button, centred on it and kept 8 points inside the visible frame where it fits. Height changes
 * keep the top edge and ignore differences under 0.5 points, and NaN. Screen pixels (y down) and
 * points (y up) convert both ways and round-trip, and the status item lands at the top right of
 * the work area, scaled to pixels.
 */
#include "tray/geometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessary_tray::geometry {
namespace {

TEST(Placement, OverlayHangsUnderTheButtonInsideTheScreen) {
  const Rect screen{0, 0, 1280, 775};  // visible frame below a 25-point bar
  const struct {
    const char* name;
    Rect button;
    std::optional<Rect> visible;
    double want_x;
  } cases[] = {
      {"centred", {600, 778, 26, 22}, screen, 613 - 180},
      {"right edge stops 8 inside", {1254, 778, 26, 22}, screen, 1280 - 8 - 360},
      {"left edge stops at 8", {10, 778, 26, 22}, screen, 8},
      {"screen narrower than overlay and margins", {10, 778, 26, 22}, Rect{0, 0, 370, 775}, 8},
      {"offset screen", {2000, 778, 26, 22}, Rect{1280, 0, 1920, 1055}, 2013 - 180},
      {"no screen: centred whatever", {1254, 778, 26, 22}, std::nullopt, 1267 - 180},
  };
  for (const auto& c : cases) {
    // With a 360 × 520 overlay, the centred case gives 600 + 13 − 180 = 433, and at the right edge
    // 1280 − 8 − 360 = 912 wins. A 370-wide screen cannot hold 360 plus two 8-point margins, and x
    // = 8 is expected there.
    const Point p = overlay_origin(c.button, {360, 520}, c.visible);
    EXPECT_DOUBLE_EQ(p.x, c.want_x) << c.name;
    // The top sits 4 points under the button's bottom: y = 778 − 520 − 4 = 254.
    EXPECT_DOUBLE_EQ(p.y, 778 - 520 - 4) << c.name;
  }
}

TEST(Placement, HeightChangesKeepTheTopEdge) {
  const Rect f{100, 200, 360, 520};  // top at 720
  const struct {
    double height;
    std::optional<Rect> want;
  } cases[] = {
      {520.4, std::nullopt},
      {519.6, std::nullopt},
      {520.5, Rect{100, 199.5, 360, 520.5}},
      {519.5, Rect{100, 200.5, 360, 519.5}},
      {300, Rect{100, 420, 360, 300}},
  };
  for (const auto& c : cases) {
    // Differences of 0.4 leave the frame alone, while 0.5 resizes it. The new y keeps the top at
    // 720: 199.5 + 520.5 = 720.
    const auto got = resized(f, c.height);
    EXPECT_EQ(got, c.want) << c.height;
    if (got) {
      EXPECT_DOUBLE_EQ(got->top(), f.top()) << c.height;
    }
  }
  // A height that is no number never resizes.
  EXPECT_EQ(resized(f, std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

TEST(ScreenPoints, ConvertAtTheBoundary) {
  const Screen one{800, 1.0};
  // A 26 × 22 window at the top right of a 1280 × 800 screen.
  EXPECT_EQ(to_points(one, {1254, 0, 26, 22}), (Rect{1254, 778, 26, 22}));
  EXPECT_EQ(to_screen(one, Rect{1254, 778, 26, 22}), (ScreenRect{1254, 0, 26, 22}));
  const Screen two{1600, 2.0};
  // At scale 2 sizes halve and y flips in points: (1600 − 200 − 1040) / 2 = 180.
  EXPECT_EQ(to_points(two, {100, 200, 720, 1040}), (Rect{50, 180, 360, 520}));
  for (const ScreenRect r :
       {ScreenRect{0, 0, 10, 10}, ScreenRect{37, 411, 360, 520}, ScreenRect{1280, -30, 100, 50}}) {
    EXPECT_EQ(to_screen(one, to_points(one, r)), r);
    EXPECT_EQ(to_screen(two, to_points(two, r)), r);
  }
}

TEST(ScreenPoints, StatusItemGoesTopRightOfTheWorkArea) {
  EXPECT_EQ(status_place({0, 0, 1280, 800}, 1.0, 26, 22), (ScreenRect{1254, 0, 26, 22}));
  EXPECT_EQ(status_place({0, 30, 1280, 770}, 1.0, 26, 22), (ScreenRect{1254, 30, 26, 22}));
  // Scale 2 doubles the size to 52 × 44, and x = 1920 + 2560 − 52 = 4428.
  EXPECT_EQ(status_place({1920, 0, 2560, 1440}, 2.0, 26, 22), (ScreenRect{4428, 0, 52, 44}));
}

}  // namespace
}  // namespace tessary_tray::geometry
