#include "popover/paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "frames.h"
#include "testing/raster.h"

namespace tessary_popover::paint {
namespace {

using tessary_testing::Canvas;
using tessary_testing::Rgb;

// Rounded outlines are simple convex polygons at every radius, the edge cases included: half the
// shorter side (where two arcs meet on a side of length 0), a full circle, and radii beyond the
// rectangle, which are clamped.
TEST(Paint, RoundedOutlinesAreSimpleAtEveryRadius) {
  struct Case {
    const char* name;
    Rect r;
    float radius;
    float fitted;
  };
  const Case cases[] = {
      {"budget mark", {{87, 149}, {113, 151}}, 1.0f, 1.0f},
      {"legend", {{34, 89}, {48, 91}}, 1.0f, 1.0f},
      {"bar, radius half its height", {{91, 224}, {109, 228}}, 2.0f, 2.0f},
      {"bar, radius half its width", {{0, 0}, {4, 30}}, 2.0f, 2.0f},
      {"circle", {{10, 10}, {30, 30}}, 10.0f, 10.0f},
      {"pill", {{20, 20}, {80, 50}}, 8.0f, 8.0f},
      {"radius beyond the rectangle", {{0, 0}, {26, 2}}, 100.0f, 1.0f},
      {"fractional half", {{0.25f, 0.5f}, {7.75f, 3.25f}}, 1.375f, 1.375f},
      {"tiny", {{5, 5}, {5.5f, 5.5f}}, 0.25f, 0.25f},
      {"radius 0", {{87, 149}, {113, 151}}, 0.0f, 0.0f},
      {"negative radius", {{87, 149}, {113, 151}}, -3.0f, 0.0f},
      {"radius not a number",
       {{87, 149}, {113, 151}},
       std::numeric_limits<float>::quiet_NaN(),
       0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(fitted_radius(c.r, c.radius), c.fitted);
    const std::vector<ImVec2> pts = rounded_outline(c.r, c.radius);
    ASSERT_GE(pts.size(), 4u);
    if (c.fitted == 0.0f) {
      EXPECT_EQ(pts.size(), 4u) << "a square-cornered rectangle is its four corners";
    }
    float min_x = pts[0].x, max_x = pts[0].x, min_y = pts[0].y, max_y = pts[0].y;
    double turning = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const ImVec2 a = pts[i], b = pts[(i + 1) % pts.size()], d = pts[(i + 2) % pts.size()];
      min_x = std::min(min_x, a.x);
      max_x = std::max(max_x, a.x);
      min_y = std::min(min_y, a.y);
      max_y = std::max(max_y, a.y);
      const double e1x = b.x - a.x, e1y = b.y - a.y, e2x = d.x - b.x, e2y = d.y - b.y;
      ASSERT_GT(std::hypot(e1x, e1y), 1e-4) << "point " << i << " repeats the next one";
      // Clockwise on a y-down screen: every turn goes the same way (convex), and the turns add
      // up to one full turn (the outline goes round once: simple).
      const double cross = e1x * e2y - e1y * e2x;
      EXPECT_GE(cross, -1e-6) << "the outline turns back at point " << i + 1;
      turning += std::atan2(cross, e1x * e2x + e1y * e2y);
    }
    EXPECT_NEAR(turning, 2.0 * std::numbers::pi, 1e-4);
    // The outline touches every side of the rectangle and never leaves it.
    EXPECT_FLOAT_EQ(min_x, c.r.min.x);
    EXPECT_FLOAT_EQ(max_x, c.r.max.x);
    EXPECT_FLOAT_EQ(min_y, c.r.min.y);
    EXPECT_FLOAT_EQ(max_y, c.r.max.y);
  }
  // Nothing to outline.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Rect& r : {Rect{{0, 0}, {0, 10}}, Rect{{0, 5}, {10, 5}}, Rect{{10, 0}, {0, 10}},
                        Rect{{nan, 0}, {10, 10}}}) {
    EXPECT_TRUE(rounded_outline(r, 2.0f).empty());
  }
}

// The week page's budget marks and legend: the text colour at 40 % opacity over the card, read
// back pixel by pixel. Every pixel of the mark is covered once: where it is fully covered it is
// the one-layer blend, and nowhere is it darker (light look) or lighter (dark look) than that.
TEST(Paint, TranslucentRoundedFillsPaintEachPixelOnce) {
  struct Look {
    const char* name;
    Colours colours;
    Rgb card;
    Rgb one_layer;  // the text colour at 40 % over the card
  };
  const Look looks[] = {
      {"light", Colours::light(), {245, 245, 247}, {159, 159, 160}},
      {"dark", Colours::dark(), {51, 51, 54}, {129, 129, 131}},
  };
  struct Shape {
    const char* name;
    Rect r;
    float radius;
    bool square_ends;  // whether the end pixels are fully covered too
  };
  const Shape shapes[] = {
      {"mark, radius 1", {{87, 149}, {113, 151}}, 1.0f, false},
      {"mark, radius 0", {{87, 149}, {113, 151}}, 0.0f, true},
      {"legend", {{34, 89}, {48, 91}}, 1.0f, false},
      {"bar, radius half its height", {{91, 224}, {109, 228}}, 2.0f, false},
  };
  testing::Frames frames(false);
  for (const Look& look : looks) {
    for (const Shape& shape : shapes) {
      for (const int scale : {1, 2}) {
        SCOPED_TRACE(std::string(look.name) + ", " + shape.name + ", scale " +
                     std::to_string(scale));
        const Colour colour = with_alpha(look.colours.text, 102);
        Canvas canvas(240 * scale, 240 * scale, static_cast<float>(scale), look.card);
        frames.frame({-1, -1}, false, [&] {
          fill_rounded(painter(), shape.r, shape.radius, colour);
          canvas.draw(*painter());
        });
        ASSERT_FALSE(canvas.textured());
        // Fully covered: pixels whose centres lie half a point or more inside the edges (the
        // toolkit smooths a band of one point across each edge), away from rounded ends.
        const float inset_x = shape.square_ends ? 0.5f : shape.radius + 0.5f;
        int full = 0;
        for (int y = 0; y < canvas.height(); ++y) {
          for (int x = 0; x < canvas.width(); ++x) {
            const float sc = static_cast<float>(scale);
            const float px = (static_cast<float>(x) + 0.5f) / sc;
            const float py = (static_cast<float>(y) + 0.5f) / sc;
            const Rgb got = canvas.at(x, y);
            const bool inside = px >= shape.r.min.x + inset_x && px <= shape.r.max.x - inset_x &&
                                py >= shape.r.min.y + 0.5f && py <= shape.r.max.y - 0.5f;
            if (inside) {
              ++full;
              ASSERT_LE(std::abs(got.r - look.one_layer.r), 1) << "at " << x << ", " << y;
              ASSERT_LE(std::abs(got.g - look.one_layer.g), 1) << "at " << x << ", " << y;
              ASSERT_LE(std::abs(got.b - look.one_layer.b), 1) << "at " << x << ", " << y;
            }
            auto between = [](int v, int a, int b) {
              return v >= std::min(a, b) - 1 && v <= std::max(a, b) + 1;
            };
            ASSERT_TRUE(between(got.r, look.card.r, look.one_layer.r) &&
                        between(got.g, look.card.g, look.one_layer.g) &&
                        between(got.b, look.card.b, look.one_layer.b))
                << "more than one layer at " << x << ", " << y << ": " << got.r << "," << got.g
                << "," << got.b;
          }
        }
        EXPECT_GT(full, 0);
      }
    }
  }
}

}  // namespace
}  // namespace tessary_popover::paint
