// Line glyphs drawn on a 24-unit grid: search, plus, chevrons, folder, cloud, copy, refresh,
// arrow up, more, microphone, alert, check, gear, lock and trash (kinds 0 to 15).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace tessary_ui {

// One glyph as shapes in screen points (y growing downward).
struct GlyphShapes {
  struct Line {
    std::vector<ImVec2> points;  // an open polyline
  };
  struct Ring {  // a stroked circle
    ImVec2 centre;
    float radius;
  };
  struct Box {  // a stroked rectangle with rounded corners
    ImVec2 min, max;
    float rounding;
  };
  struct Dot {  // a filled circle
    ImVec2 centre;
    float radius;
  };
  std::vector<Line> lines;
  std::vector<Ring> rings;
  std::vector<Box> boxes;
  std::vector<Dot> dots;
  float stroke = 0.0f;  // the drawn line width
};

// The shapes of glyph `kind` in the square rect (min, max) with `width` in grid units; an
// unknown kind has no shapes.
GlyphShapes glyph_shapes(std::uint8_t kind, ImVec2 min, ImVec2 max, float width);

// Paints glyph `kind` into the rect. A width <= 0 or a fully transparent colour draws no line.
void glyph(ImDrawList* painter, std::uint8_t kind, ImVec2 min, ImVec2 max, float width,
           ImU32 colour);

}  // namespace tessary_ui
