#include "ui/glyphs.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace tessary_ui {

namespace {

struct Grid {
  ImVec2 origin;
  float f;  // points per grid unit

  ImVec2 at(float gx, float gy) const { return {origin.x + gx * f, origin.y + gy * f}; }

  std::vector<ImVec2> line(std::initializer_list<std::pair<float, float>> pts) const {
    std::vector<ImVec2> out;
    out.reserve(pts.size());
    for (auto [x, y] : pts) out.push_back(at(x, y));
    return out;
  }

  // 17 points from a0 to a1 degrees around (cx, cy) at radius r (grid units).
  void arc(std::vector<ImVec2>& out, float cx, float cy, float r, float a0, float a1) const {
    for (int i = 0; i <= 16; ++i) {
      const double theta = (static_cast<double>(a0) + i * static_cast<double>(a1 - a0) / 16.0) *
                           std::numbers::pi / 180.0;
      out.push_back(at(static_cast<float>(cx + r * std::cos(theta)),
                       static_cast<float>(cy + r * std::sin(theta))));
    }
  }

  // A corner radius of `units` grid units in whole pixels, 0 to 255.
  float rounding(float units) const { return std::clamp(std::round(units * f), 0.0f, 255.0f); }

  GlyphShapes::Box box(float x0, float y0, float x1, float y1, float r) const {
    return {at(x0, y0), at(x1, y1), rounding(r)};
  }
};

// Largest distance, in points, between a ring and the chords that stand for it: small, so that
// the line's smoothing lies where the circle is even on a ring as small as the gear's hole.
constexpr float kRingError = 0.02f;

// A stroked circle whose line is centred on the ring's radius. (The toolkit's own AddCircle
// draws its line half a point inside the radius it is given and with few chords on small rings;
// on the gear's hole either would move the line's smoothing over the centre.)
void ring(ImDrawList* painter, const GlyphShapes::Ring& r, ImU32 colour, float width) {
  if (!(r.radius > 0.0f) || !std::isfinite(r.radius)) return;
  const float step = std::acos(1.0f - std::min(kRingError, r.radius) / r.radius);
  const int chords =
      std::clamp(static_cast<int>(std::ceil(std::numbers::pi_v<float> / step)), 12, 256);
  painter->PathArcTo(r.centre, r.radius, 0.0f, 2.0f * std::numbers::pi_v<float>, chords);
  // The arc ends where it began; the closed stroke joins them.
  painter->_Path.pop_back();
  painter->PathStroke(colour, ImDrawFlags_Closed, width);
}

}  // namespace

GlyphShapes glyph_shapes(std::uint8_t kind, ImVec2 min, ImVec2 max, float width) {
  const Grid g{min, (max.x - min.x) / 24.0f};
  GlyphShapes s;
  s.stroke = width * g.f;
  auto line = [&](std::initializer_list<std::pair<float, float>> pts) {
    s.lines.push_back({g.line(pts)});
  };
  switch (kind) {
    case 0:
      s.rings.push_back({g.at(11, 11), 7 * g.f});
      line({{20, 20}, {16, 16}});
      break;
    case 1:
      line({{12, 5}, {12, 19}});
      line({{5, 12}, {19, 12}});
      break;
    case 2:
      line({{6, 9}, {12, 15}, {18, 9}});
      break;
    case 3:
      line({{9, 6}, {15, 12}, {9, 18}});
      break;
    case 4:
      line({{3, 7},
            {5, 5},
            {9, 5},
            {11, 7},
            {19, 7},
            {21, 9},
            {21, 17},
            {19, 19},
            {5, 19},
            {3, 17},
            {3, 7}});
      break;
    case 5: {
      GlyphShapes::Line l;
      g.arc(l.points, 7, 13, 5, 90, 260);
      g.arc(l.points, 13, 10, 6, 200, 350);
      g.arc(l.points, 18, 14, 4, 290, 450);
      l.points.push_back(g.at(7, 18));
      s.lines.push_back(std::move(l));
      break;
    }
    case 6:
      s.boxes.push_back(g.box(8, 8, 20, 20, 2));
      line({{16, 8}, {16, 5}, {15, 4}, {5, 4}, {4, 5}, {4, 15}, {5, 16}, {8, 16}});
      break;
    case 7: {
      GlyphShapes::Line l;
      g.arc(l.points, 12, 12, 8, 180, 320);
      s.lines.push_back(std::move(l));
      line({{20, 4}, {20, 9}, {15, 9}});
      break;
    }
    case 8:
      line({{12, 19}, {12, 5}});
      line({{5, 12}, {12, 5}, {19, 12}});
      break;
    case 9:
      for (float x : {5.0f, 12.0f, 19.0f}) s.dots.push_back({g.at(x, 12), 1.8f * g.f});
      break;
    case 10: {
      s.boxes.push_back(g.box(9, 3, 15, 14, 3));
      GlyphShapes::Line l;
      g.arc(l.points, 12, 11, 7, 0, 180);
      s.lines.push_back(std::move(l));
      line({{12, 18}, {12, 21}});
      break;
    }
    case 11:
      s.rings.push_back({g.at(12, 12), 9 * g.f});
      line({{12, 8}, {12, 13}});
      s.dots.push_back({g.at(12, 16), s.stroke * 0.5f});
      break;
    case 12:
      line({{5, 12}, {10, 17}, {19, 7}});
      break;
    case 13: {
      GlyphShapes::Line l;
      for (int i = 0; i <= 64; ++i) {
        const int k = i % 64;
        const double theta = k / 64.0 * 2.0 * std::numbers::pi;
        const double r = (k % 8) < 4 ? 9.0 : 7.0;
        l.points.push_back(g.at(static_cast<float>(12.0 + r * std::cos(theta)),
                                static_cast<float>(12.0 + r * std::sin(theta))));
      }
      for (const ImVec2& p : l.points) s.dots.push_back({p, s.stroke * 0.5f});
      s.lines.push_back(std::move(l));
      s.rings.push_back({g.at(12, 12), 3 * g.f});
      break;
    }
    case 14: {
      s.boxes.push_back(g.box(5, 11, 19, 21, 2));
      GlyphShapes::Line l;
      l.points.push_back(g.at(8, 11));
      g.arc(l.points, 12, 7, 4, 180, 360);
      l.points.push_back(g.at(16, 11));
      s.lines.push_back(std::move(l));
      break;
    }
    case 15:
      line({{4, 7}, {20, 7}});
      line({{9, 7}, {9, 4}, {15, 4}, {15, 7}});
      line({{6, 7}, {7, 20}, {17, 20}, {18, 7}});
      break;
    default:
      break;
  }
  return s;
}

void glyph(ImDrawList* painter, std::uint8_t kind, ImVec2 min, ImVec2 max, float width,
           ImU32 colour) {
  if (painter == nullptr || (colour & IM_COL32_A_MASK) == 0) return;
  const GlyphShapes s = glyph_shapes(kind, min, max, width);
  if (s.stroke > 0.0f) {
    for (const auto& l : s.lines) {
      painter->AddPolyline(l.points.data(), static_cast<int>(l.points.size()), colour, 0, s.stroke);
    }
    for (const auto& r : s.rings) ring(painter, r, colour, s.stroke);
    for (const auto& b : s.boxes) painter->AddRect(b.min, b.max, colour, b.rounding, 0, s.stroke);
  }
  for (const auto& d : s.dots) {
    if (d.radius > 0.0f) painter->AddCircleFilled(d.centre, d.radius, colour);
  }
}

}  // namespace tessary_ui
