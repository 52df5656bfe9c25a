#include "core/icon_outline.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace ambervane_core::icon::outline {
namespace {

// Keeps coordinates well inside what the rasteriser's fixed-point cells can hold.
constexpr double kMaxCoord = static_cast<double>(1 << 26);

// The cubic constant of a quarter circle.
constexpr double kKappa = 0.5522847498307936;

constexpr double kDegree = std::numbers::pi / 180.0;

struct Vec {
  double x;
  double y;
};

Vec operator+(Vec a, Vec b) {
  return {a.x + b.x, a.y + b.y};
}
Vec operator-(Vec a, Vec b) {
  return {a.x - b.x, a.y - b.y};
}
Vec operator*(double k, Vec a) {
  return {k * a.x, k * a.y};
}
Vec operator-(Vec a) {
  return {-a.x, -a.y};
}

// The unit vector at an angle in degrees (y down, so increasing angles turn clockwise).
Vec unit(double degrees) {
  const double a = degrees * kDegree;
  return {std::cos(a), std::sin(a)};
}

// A quarter circle around c with radius h from c + h·from to c + h·to (to ⟂ from).
void quarter(Path& path, Vec c, double h, Vec from, Vec to) {
  const Vec start = c + h * from;
  const Vec end = c + h * to;
  const Vec c1 = start + (kKappa * h) * to;
  const Vec c2 = end + (kKappa * h) * from;
  path.cubic_to(c1.x, c1.y, c2.x, c2.y, end.x, end.y);
}

}  // namespace

FT_Pos fixed(double px) {
  const double v = px * 64.0;
  if (!(v > -kMaxCoord)) return static_cast<FT_Pos>(-kMaxCoord);
  if (v > kMaxCoord) return static_cast<FT_Pos>(kMaxCoord);
  return static_cast<FT_Pos>(std::lround(v));
}

void Path::move_to(double x, double y) {
  points.push_back({fixed(x), fixed(y)});
  tags.push_back(FT_CURVE_TAG_ON);
}

void Path::line_to(double x, double y) {
  points.push_back({fixed(x), fixed(y)});
  tags.push_back(FT_CURVE_TAG_ON);
}

void Path::cubic_to(double x1, double y1, double x2, double y2, double x, double y) {
  points.push_back({fixed(x1), fixed(y1)});
  tags.push_back(FT_CURVE_TAG_CUBIC);
  points.push_back({fixed(x2), fixed(y2)});
  tags.push_back(FT_CURVE_TAG_CUBIC);
  points.push_back({fixed(x), fixed(y)});
  tags.push_back(FT_CURVE_TAG_ON);
}

void Path::close() {
  const std::size_t start = contours.empty() ? 0 : static_cast<std::size_t>(contours.back()) + 1;
  if (points.size() <= start) return;
  // A last point on the first one would only repeat it.
  if (points.size() - start > 1 && tags.back() == FT_CURVE_TAG_ON &&
      points.back().x == points[start].x && points.back().y == points[start].y) {
    points.pop_back();
    tags.pop_back();
  }
  if (points.size() > static_cast<std::size_t>(std::numeric_limits<short>::max())) return;
  contours.push_back(static_cast<short>(points.size() - 1));
}

FT_Outline Path::view() {
  FT_Outline o{};
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<short>::max());
  if (points.size() > kMax || contours.size() > kMax || contours.empty()) return o;
  o.n_points = static_cast<short>(contours.back() + 1);
  o.n_contours = static_cast<short>(contours.size());
  o.points = points.data();
  o.tags = tags.data();
  o.contours = contours.data();
  o.flags = FT_OUTLINE_NONE;
  return o;
}

void circle(Path& path, double cx, double cy, double r) {
  const Vec c{cx, cy};
  const Vec dirs[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
  path.move_to(cx + r, cy);
  for (int i = 0; i < 4; ++i) quarter(path, c, r, dirs[i], dirs[i + 1]);
  path.close();
}

void arc_stroke(Path& path, double cx, double cy, double r, double half_width, double sweep, int n,
                bool closed) {
  if (n < 1) n = 1;
  const Vec c{cx, cy};
  const double h = half_width;
  const double step = sweep / n;
  auto angle = [&](int i) { return -90.0 + sweep * i / n; };
  // Distance of a miter corner from the circle, along the radius.
  const double miter = h / std::cos(step / 2.0 * kDegree);

  // The direction of every vertex from the centre, each computed once for both edges.
  std::vector<Vec> dirs(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) dirs[static_cast<std::size_t>(i)] = unit(angle(i));
  const double outer = r + miter;
  const double inner = r - miter;
  path.points.reserve(path.points.size() + 2 * dirs.size() + 16);
  path.tags.reserve(path.points.capacity());

  if (closed) {
    // Two loops of opposite direction: the outer edge, then the inner edge backwards.
    for (int i = 0; i < n; ++i) {
      const Vec p = c + outer * dirs[static_cast<std::size_t>(i)];
      i == 0 ? path.move_to(p.x, p.y) : path.line_to(p.x, p.y);
    }
    path.close();
    for (int i = n; i > 0; --i) {
      const Vec p = c + inner * dirs[static_cast<std::size_t>(i % n)];
      i == n ? path.move_to(p.x, p.y) : path.line_to(p.x, p.y);
    }
    path.close();
    return;
  }

  // The first and the last segment's outward normals and directions of travel.
  const Vec n0 = unit(angle(0) + step / 2.0);
  const Vec d0{-n0.y, n0.x};
  const Vec n1 = unit(angle(n) - step / 2.0);
  const Vec d1{-n1.y, n1.x};
  const Vec p0 = c + r * dirs.front();
  const Vec p1 = c + r * dirs.back();

  // Outer edge forwards, the end cap, the inner edge backwards, the start cap.
  const Vec start = p0 + h * n0;
  path.move_to(start.x, start.y);
  for (int i = 1; i < n; ++i) {
    const Vec p = c + outer * dirs[static_cast<std::size_t>(i)];
    path.line_to(p.x, p.y);
  }
  const Vec end = p1 + h * n1;
  path.line_to(end.x, end.y);
  quarter(path, p1, h, n1, d1);
  quarter(path, p1, h, d1, -n1);
  for (int i = n - 1; i > 0; --i) {
    const Vec p = c + inner * dirs[static_cast<std::size_t>(i)];
    path.line_to(p.x, p.y);
  }
  const Vec back = p0 - h * n0;
  path.line_to(back.x, back.y);
  quarter(path, p0, h, -n0, -d0);
  quarter(path, p0, h, -d0, n0);
  path.close();
}

}  // namespace ambervane_core::icon::outline
