#include "ui/glyphs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "headless.h"
#include "testing/raster.h"

namespace tessary_ui {
namespace {

// Every part of every glyph stays inside its rect, widened by half the stroke.
TEST(Glyphs, EveryKindStaysInsideItsRect) {
  const ImVec2 min{10, 20}, max{58, 68};  // 48 × 48: two points per grid unit
  const float width = 1.5f;
  for (int kind = 0; kind < 16; ++kind) {
    const GlyphShapes s = glyph_shapes(static_cast<std::uint8_t>(kind), min, max, width);
    EXPECT_FLOAT_EQ(s.stroke, 3.0f);
    const float pad = s.stroke * 0.5f + 1e-3f;
    auto inside = [&](ImVec2 p, float r) {
      return p.x - r >= min.x - pad && p.x + r <= max.x + pad && p.y - r >= min.y - pad &&
             p.y + r <= max.y + pad;
    };
    const std::size_t parts = s.lines.size() + s.rings.size() + s.boxes.size() + s.dots.size();
    EXPECT_GT(parts, 0u) << "kind " << kind;
    for (const auto& l : s.lines) {
      EXPECT_GE(l.points.size(), 2u) << "kind " << kind;
      for (ImVec2 p : l.points) EXPECT_TRUE(inside(p, 0)) << "kind " << kind;
    }
    for (const auto& r : s.rings) EXPECT_TRUE(inside(r.centre, r.radius)) << "kind " << kind;
    for (const auto& d : s.dots) EXPECT_TRUE(inside(d.centre, d.radius)) << "kind " << kind;
    for (const auto& b : s.boxes) {
      EXPECT_TRUE(inside(b.min, 0) && inside(b.max, 0)) << "kind " << kind;
    }
  }
  for (int kind : {16, 200, 255}) {
    const GlyphShapes s = glyph_shapes(static_cast<std::uint8_t>(kind), min, max, width);
    EXPECT_TRUE(s.lines.empty() && s.rings.empty() && s.boxes.empty() && s.dots.empty());
  }
}

TEST(Glyphs, GearAtFifteenPoints) {
  const GlyphShapes s = glyph_shapes(13, {0, 0}, {15, 15}, 2.0f);
  EXPECT_FLOAT_EQ(s.stroke, 1.25f);
  ASSERT_EQ(s.lines.size(), 1u);
  const auto& outline = s.lines[0].points;
  ASSERT_EQ(outline.size(), 65u);
  // Starts (and closes) on a tooth tip at (21, 12): 5.625 right of the centre.
  EXPECT_FLOAT_EQ(outline.front().x, 7.5f + 5.625f);
  EXPECT_FLOAT_EQ(outline.front().y, 7.5f);
  EXPECT_FLOAT_EQ(outline.back().x, outline.front().x);
  EXPECT_FLOAT_EQ(outline.back().y, outline.front().y);
  // Eight teeth: points 0..3 of every eight at radius 9, 4..7 at radius 7 (grid).
  for (int i = 0; i < 64; ++i) {
    const float r = std::hypot(outline[i].x - 7.5f, outline[i].y - 7.5f);
    EXPECT_NEAR(r, (i % 8) < 4 ? 5.625f : 4.375f, 1e-4f) << i;
  }
  ASSERT_EQ(s.dots.size(), 65u);
  EXPECT_FLOAT_EQ(s.dots[0].radius, 0.625f);
  ASSERT_EQ(s.rings.size(), 1u);
  EXPECT_FLOAT_EQ(s.rings[0].radius, 1.875f);
}

TEST(Glyphs, ArcsAreSeventeenPointsEach) {
  const struct {
    std::uint8_t kind;
    std::size_t points;  // of the first line
  } cases[] = {{5, 3 * 17 + 1}, {7, 17}, {10, 17}, {14, 17 + 2}};
  for (const auto& c : cases) {
    const GlyphShapes s = glyph_shapes(c.kind, {0, 0}, {24, 24}, 1.0f);
    if (c.kind == 10) {
      ASSERT_EQ(s.lines.size(), 2u);
    }
    ASSERT_FALSE(s.lines.empty());
    EXPECT_EQ(s.lines[0].points.size(), c.points) << int(c.kind);
  }
  // The lock's bow runs from (8, 11) over the top of the arc at (12, 3) to (16, 11).
  const auto bow = glyph_shapes(14, {0, 0}, {24, 24}, 1.0f).lines[0].points;
  EXPECT_FLOAT_EQ(bow.front().x, 8);
  EXPECT_NEAR(bow[9].x, 12, 1e-4);
  EXPECT_NEAR(bow[9].y, 3, 1e-4);
  EXPECT_FLOAT_EQ(bow.back().x, 16);
}

TEST(Glyphs, CornerRadiiAreWholePixelsUpTo255) {
  const struct {
    float side;
    std::uint8_t kind;
    float want;
  } cases[] = {
      {24, 6, 2},           // 2F with F = 1
      {15, 6, 1},           // 1.25 rounds to 1
      {18, 6, 2},           // 1.5 rounds away from zero
      {15, 10, 2},          // 3F = 1.875
      {24 * 200, 14, 255},  // 400 held at 255
  };
  for (const auto& c : cases) {
    const GlyphShapes s = glyph_shapes(c.kind, {0, 0}, {c.side, c.side}, 1.0f);
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_EQ(s.boxes[0].rounding, c.want) << c.side << " kind " << int(c.kind);
  }
}

TEST(Glyphs, PaintingSkipsLinesWithoutWidthOrInk) {
  testing::Headless ui;
  ImDrawList* dl = ui.painter();
  auto vertices_for = [&](std::uint8_t kind, float width, ImU32 colour) {
    const int before = dl->VtxBuffer.Size;
    glyph(dl, kind, {0, 0}, {24, 24}, width, colour);
    return dl->VtxBuffer.Size - before;
  };
  const ImU32 ink = IM_COL32(10, 20, 30, 255);
  EXPECT_GT(vertices_for(1, 2.0f, ink), 0);
  EXPECT_EQ(vertices_for(1, 0.0f, ink), 0);
  EXPECT_EQ(vertices_for(1, -1.0f, ink), 0);
  EXPECT_EQ(vertices_for(1, 2.0f, IM_COL32(10, 20, 30, 0)), 0);
  // The "more" dots are fills: they do not need a line width.
  EXPECT_GT(vertices_for(9, 0.0f, ink), 0);
  // The gear without width keeps no dots either (their radius is half the stroke).
  EXPECT_EQ(vertices_for(13, 0.0f, ink), 0);
  EXPECT_EQ(vertices_for(99, 2.0f, ink), 0);
}

// The popover's settings button: the gear in a 15 × 15 square at the centre of a 30 × 30 button
// at (310, 23), stroke width 2, the secondary colour over the button colour, read back pixel by
// pixel. The hole shows the button; its ring lies on radius 1.875; the teeth are painted as the
// outline and its dots alone would paint them.
TEST(Glyphs, TheGearHasItsHoleAndItsTeeth) {
  using tessary_testing::Canvas;
  using tessary_testing::Rgb;
  const struct {
    const char* look;
    Rgb button;
    Rgb ink;
  } looks[] = {{"light", {240, 240, 242}, {110, 110, 115}},
               {"dark", {58, 58, 61}, {161, 161, 166}}};
  const ImVec2 centre{325, 38};
  const ImVec2 min{centre.x - 7.5f, centre.y - 7.5f}, max{centre.x + 7.5f, centre.y + 7.5f};
  testing::Headless ui;
  ImDrawList* dl = ui.painter();
  for (const auto& look : looks) {
    for (const int scale : {1, 2}) {
      SCOPED_TRACE(std::string(look.look) + ", scale " + std::to_string(scale));
      const ImU32 ink = IM_COL32(look.ink.r, look.ink.g, look.ink.b, 255);
      Canvas gear(360 * scale, 80 * scale, static_cast<float>(scale), look.button);
      dl->_ResetForNewFrame();
      glyph(dl, 13, min, max, 2.0f, ink);
      gear.draw(*dl);
      Canvas teeth(360 * scale, 80 * scale, static_cast<float>(scale), look.button);
      dl->_ResetForNewFrame();
      const GlyphShapes s = glyph_shapes(13, min, max, 2.0f);
      for (const auto& l : s.lines) {
        dl->AddPolyline(l.points.data(), static_cast<int>(l.points.size()), ink, 0, s.stroke);
      }
      for (const auto& d : s.dots) dl->AddCircleFilled(d.centre, d.radius, ink);
      teeth.draw(*dl);
      ASSERT_FALSE(gear.textured() || teeth.textured());

      // The four pixels that meet at the centre.
      const int cx = static_cast<int>(centre.x) * scale, cy = static_cast<int>(centre.y) * scale;
      for (int y = cy - 1; y <= cy; ++y) {
        for (int x = cx - 1; x <= cx; ++x) {
          EXPECT_EQ(gear.at(x, y), look.button) << "hole at " << x << ", " << y;
        }
      }
      // Each pixel whose centre lies near the ring's radius (within 0.3 points) is mostly ink.
      int on_ring = 0;
      for (int y = 0; y < gear.height(); ++y) {
        for (int x = 0; x < gear.width(); ++x) {
          const float sc = static_cast<float>(scale);
          const float d = std::hypot((static_cast<float>(x) + 0.5f) / sc - centre.x,
                                     (static_cast<float>(y) + 0.5f) / sc - centre.y);
          if (std::fabs(d - 1.875f) <= 0.3f) {
            ++on_ring;
            const Rgb got = gear.at(x, y);
            // Mostly covered: nearer the ink than the button in every channel.
            EXPECT_TRUE(std::abs(got.r - look.ink.r) < std::abs(got.r - look.button.r) &&
                        std::abs(got.b - look.ink.b) < std::abs(got.b - look.button.b))
                << "ring at " << x << ", " << y << ": " << got.r << "," << got.g << "," << got.b;
          }
          // Beyond the ring and its smoothing, the gear is its teeth alone.
          if (d > 3.1f) {
            ASSERT_EQ(gear.at(x, y), teeth.at(x, y)) << "at " << x << ", " << y;
          }
        }
      }
      EXPECT_GT(on_ring, 0);
    }
  }
}

}  // namespace
}  // namespace tessary_ui
