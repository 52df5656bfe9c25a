#include "popover/paint.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/focus.h"

namespace tessary_popover::paint {

namespace {

// Largest distance, in points, between a corner's arc and the chords that stand for it.
constexpr double kArcError = 0.25;
// Points closer than this are one point.
constexpr float kSamePoint = 1e-3f;

// Chords per quarter circle of radius `rad`, enough to keep within kArcError of the arc.
int quarter_segments(double rad) {
  const double step = std::acos(1.0 - std::min(kArcError, rad) / rad);
  return std::clamp(static_cast<int>(std::ceil(std::numbers::pi / 2.0 / step)), 1, 64);
}

bool same_point(ImVec2 a, ImVec2 b) {
  return std::fabs(a.x - b.x) < kSamePoint && std::fabs(a.y - b.y) < kSamePoint;
}

// Adds `p` unless it repeats the outline's last point.
void add_point(std::vector<ImVec2>& out, ImVec2 p) {
  if (out.empty() || !same_point(out.back(), p)) out.push_back(p);
}

bool drawable(const Rect& r) {
  return std::isfinite(r.min.x) && std::isfinite(r.min.y) && std::isfinite(r.max.x) &&
         std::isfinite(r.max.y) && r.max.x > r.min.x && r.max.y > r.min.y;
}

}  // namespace

std::vector<ImVec2> rounded_outline(const Rect& r, float radius) {
  std::vector<ImVec2> out;
  if (!drawable(r)) return out;
  const float rad = fitted_radius(r, radius);
  if (rad <= 0.0f) {
    out = {r.min, {r.max.x, r.min.y}, r.max, {r.min.x, r.max.y}};
    return out;
  }
  // Corner centres and the directions each arc starts from, a quarter turn apart: left, up,
  // right, down (y grows downward, so this runs clockwise on screen).
  const ImVec2 centres[4] = {{r.min.x + rad, r.min.y + rad},
                             {r.max.x - rad, r.min.y + rad},
                             {r.max.x - rad, r.max.y - rad},
                             {r.min.x + rad, r.max.y - rad}};
  const int n = quarter_segments(rad);
  out.reserve(static_cast<std::size_t>(4 * (n + 1)));
  for (int corner = 0; corner < 4; ++corner) {
    for (int i = 0; i <= n; ++i) {
      const double theta = std::numbers::pi * (1.0 + 0.5 * corner + 0.5 * i / n);
      // The arcs' ends lie exactly on the sides: no rounding error there to hide a repeat.
      const double c = i == 0 || i == n ? std::round(std::cos(theta)) : std::cos(theta);
      const double s = i == 0 || i == n ? std::round(std::sin(theta)) : std::sin(theta);
      add_point(out, {centres[corner].x + static_cast<float>(c * rad),
                      centres[corner].y + static_cast<float>(s * rad)});
    }
  }
  // Closing: the last arc may end where the first began.
  if (out.size() > 1 && same_point(out.back(), out.front())) out.pop_back();
  return out;
}

float fitted_radius(const Rect& r, float radius) {
  if (!(radius > 0.0f)) return 0.0f;
  const float half = std::min(r.width(), r.height()) * 0.5f;
  if (!(half > 0.0f)) return 0.0f;
  return std::min(radius, half);
}

void fill_rounded(ImDrawList* painter, const Rect& r, float radius, Colour colour) {
  if (painter == nullptr || !drawable(r) || alpha_of(colour) == 0) return;
  const std::vector<ImVec2> outline = rounded_outline(r, radius);
  if (outline.size() < 3) return;
  painter->AddConvexPolyFilled(outline.data(), static_cast<int>(outline.size()), colour);
}

void outline_rounded_inside(ImDrawList* painter, const Rect& r, float radius, Colour colour) {
  if (painter == nullptr || !drawable(r) || alpha_of(colour) == 0) return;
  const Rect inner{{r.min.x + 0.5f, r.min.y + 0.5f}, {r.max.x - 0.5f, r.max.y - 0.5f}};
  if (!drawable(inner)) return;
  const std::vector<ImVec2> outline = rounded_outline(inner, std::max(radius - 0.5f, 0.0f));
  if (outline.size() < 2) return;
  painter->AddPolyline(outline.data(), static_cast<int>(outline.size()), colour, ImDrawFlags_Closed,
                       1.0f);
}

void stroke(ImDrawList* painter, std::span<const ImVec2> points, float width, Colour colour) {
  if (painter == nullptr || points.size() < 2 || !(width > 0.0f) || alpha_of(colour) == 0) return;
  painter->AddPolyline(points.data(), static_cast<int>(points.size()), colour, ImDrawFlags_None,
                       width);
}

ImDrawList* painter() {
  return ImGui::GetWindowDrawList();
}

Sensed sense(std::string_view salt, const Rect& r, float radius) {
  Sensed out;
  if (!drawable(r)) return out;
  const ImGuiID id = ImGui::GetID(salt.data(), salt.data() + salt.size());
  const ImRect bb(r.min, r.max);
  if (!ImGui::ItemAdd(bb, id)) return out;
  tessary_ui::focus::item(id, r.min, r.max, fitted_radius(r, radius));
  bool held = false;
  out.clicked = ImGui::ButtonBehavior(bb, id, &out.hovered, &held, ImGuiButtonFlags_None);
  // The toolkit counts the keyboard's focus as hovering; the pointer is what the cursor shows.
  out.hovered = out.hovered && GImGui->HoveredId == id;
  if (out.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return out;
}

}  // namespace tessary_popover::paint
