#include "popover/paint.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/focus.h"

namespace tessary_popover::paint {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The outline of a rounded rectangle as the painter's current path.
void path_rounded(ImDrawList* painter, const Rect& r, float radius) {
  const float rad = fitted_radius(r, radius);
  if (rad <= 0.0f) {
    painter->PathLineTo(r.min);
    painter->PathLineTo({r.max.x, r.min.y});
    painter->PathLineTo(r.max);
    painter->PathLineTo({r.min.x, r.max.y});
    return;
  }
  painter->PathArcTo({r.min.x + rad, r.min.y + rad}, rad, kPi, kPi * 1.5f);
  painter->PathArcTo({r.max.x - rad, r.min.y + rad}, rad, kPi * 1.5f, kPi * 2.0f);
  painter->PathArcTo({r.max.x - rad, r.max.y - rad}, rad, 0.0f, kPi * 0.5f);
  painter->PathArcTo({r.min.x + rad, r.max.y - rad}, rad, kPi * 0.5f, kPi);
}

bool drawable(const Rect& r) {
  return std::isfinite(r.min.x) && std::isfinite(r.min.y) && std::isfinite(r.max.x) &&
         std::isfinite(r.max.y) && r.max.x > r.min.x && r.max.y > r.min.y;
}

}  // namespace

float fitted_radius(const Rect& r, float radius) {
  if (!(radius > 0.0f)) return 0.0f;
  const float half = std::min(r.width(), r.height()) * 0.5f;
  if (!(half > 0.0f)) return 0.0f;
  return std::min(radius, half);
}

void fill_rounded(ImDrawList* painter, const Rect& r, float radius, Colour colour) {
  if (painter == nullptr || !drawable(r) || alpha_of(colour) == 0) return;
  path_rounded(painter, r, radius);
  painter->PathFillConvex(colour);
}

void outline_rounded_inside(ImDrawList* painter, const Rect& r, float radius, Colour colour) {
  if (painter == nullptr || !drawable(r) || alpha_of(colour) == 0) return;
  const Rect inner{{r.min.x + 0.5f, r.min.y + 0.5f}, {r.max.x - 0.5f, r.max.y - 0.5f}};
  if (!drawable(inner)) return;
  path_rounded(painter, inner, std::max(radius - 0.5f, 0.0f));
  painter->PathStroke(colour, ImDrawFlags_Closed, 1.0f);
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
