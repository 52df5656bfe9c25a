// A small software rasteriser for the toolkit's draw lists, so that tests can read back the
// pixels a shape paints without a window or a GPU. It does what the OpenGL backend asks of the
// GPU for untextured shapes: triangles sampled at pixel centres with a shared-edge rule (a pixel
// on an edge two triangles share is painted once), vertex colours interpolated linearly, and
// straight-alpha blending into 8-bit channels. Texture sampling is not modelled: a vertex whose
// UV is not the atlas's white pixel (text, textured lines) marks the canvas as `textured`.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessary_testing {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Rgb&) const = default;
};

class Canvas {
 public:
  // A canvas of `width` × `height` pixels filled with `background`; `scale` pixels per point.
  Canvas(int width, int height, float scale, Rgb background)
      : width_(width), height_(height), scale_(scale), pixels_(std::size_t(width) * height) {
    std::fill(pixels_.begin(), pixels_.end(), background);
  }

  // Blends every triangle of `list` onto the canvas, in order, ignoring clip rectangles.
  void draw(const ImDrawList& list) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        std::array<const ImDrawVert*, 3> v{};
        for (unsigned k = 0; k < 3; ++k) {
          v[k] = &list.VtxBuffer[static_cast<int>(
              cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
          if (v[k]->uv.x != white.x || v[k]->uv.y != white.y) textured_ = true;
        }
        triangle(*v[0], *v[1], *v[2]);
      }
    }
  }

  Rgb at(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool textured() const { return textured_; }

 private:
  struct P {
    double x, y;
  };

  static double edge(P a, P b, P p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  }

  // Whether a pixel centre exactly on the edge a→b belongs to this triangle. The rule flips
  // with the edge's direction, and the two triangles sharing an edge run it in opposite
  // directions, so exactly one of them takes the pixel.
  static bool owns(P a, P b) { return b.y > a.y || (b.y == a.y && b.x < a.x); }

  static bool inside(double e, P a, P b) { return e > 0.0 || (e == 0.0 && owns(a, b)); }

  static std::array<double, 4> rgba(ImU32 c) {
    return {double((c >> IM_COL32_R_SHIFT) & 0xFF), double((c >> IM_COL32_G_SHIFT) & 0xFF),
            double((c >> IM_COL32_B_SHIFT) & 0xFF), double((c >> IM_COL32_A_SHIFT) & 0xFF)};
  }

  void triangle(const ImDrawVert& va, const ImDrawVert& vb, const ImDrawVert& vc) {
    P a{double(va.pos.x) * scale_, double(va.pos.y) * scale_};
    P b{double(vb.pos.x) * scale_, double(vb.pos.y) * scale_};
    P c{double(vc.pos.x) * scale_, double(vc.pos.y) * scale_};
    std::array<double, 4> ca = rgba(va.col), cb = rgba(vb.col), cc = rgba(vc.col);
    double area = edge(a, b, c);
    if (area == 0.0) return;
    if (area < 0.0) {  // one winding for all, so that the shared-edge rule holds
      std::swap(b, c);
      std::swap(cb, cc);
      area = -area;
    }
    const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(width_ - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(height_ - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const P p{x + 0.5, y + 0.5};
        const double wa = edge(b, c, p), wb = edge(c, a, p), wc = edge(a, b, p);
        if (!inside(wa, b, c) || !inside(wb, c, a) || !inside(wc, a, b)) continue;
        std::array<double, 4> s{};
        for (int k = 0; k < 4; ++k) s[k] = (ca[k] * wa + cb[k] * wb + cc[k] * wc) / area;
        blend(pixels_[std::size_t(y) * width_ + x], s);
      }
    }
  }

  // Straight alpha over the pixel, rounded to 8 bits as a framebuffer stores it.
  static void blend(Rgb& d, const std::array<double, 4>& s) {
    const double a = std::clamp(s[3] / 255.0, 0.0, 1.0);
    auto mix = [a](double src, int dst) {
      return int(std::lround(std::clamp(src * a + dst * (1.0 - a), 0.0, 255.0)));
    };
    d = {mix(s[0], d.r), mix(s[1], d.g), mix(s[2], d.b)};
  }

  int width_;
  int height_;
  double scale_;
  std::vector<Rgb> pixels_;
  bool textured_ = false;
};

}  // namespace tessary_testing
