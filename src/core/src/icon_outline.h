// Outlines for the icon renderer, in FreeType's form: 26.6 fixed-point pixel coordinates with
// the y axis pointing down, filled with the non-zero winding rule.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <vector>

namespace ambervane_core::icon::outline {

// 26.6 fixed point from pixels, limited to what the rasteriser's cells can hold (NaN gives the
// lower limit).
FT_Pos fixed(double px);

// The points, tags and contour ends of an outline that we own.
struct Path {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;

  void move_to(double x, double y);  // starts a contour
  void line_to(double x, double y);
  void cubic_to(double x1, double y1, double x2, double y2, double x, double y);
  void close();  // ends the current contour

  // A view for FreeType; valid while the path is not changed. Empty when the path has more
  // points or contours than an outline can hold.
  FT_Outline view();
};

// A closed circle of four cubic arcs.
void circle(Path& path, double cx, double cy, double r);

// The area covered by a polyline on the circle of radius r around (cx, cy), running from angle
// −90° (twelve o'clock) clockwise through sweep degrees in n equal steps (points i = 0 … n at
// −90° + sweep × i / n), stroked half_width to each side with miter joins (the turns of at most
// one degree never reach a miter limit) and round caps; with closed, the polyline is a loop
// from its last point back to its first, with no caps. n is at least 1.
//
// Every vertex of such a polyline turns by the same angle, so the miter corners lie on the
// radii through the vertices at half_width / cos(step / 2) from them, and each end is cut
// square to its segment before its cap.
void arc_stroke(Path& path, double cx, double cy, double r, double half_width, double sweep, int n,
                bool closed);

}  // namespace ambervane_core::icon::outline
