#include "ui/glyphs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "headless.h"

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

}  // namespace
}  // namespace tessary_ui
