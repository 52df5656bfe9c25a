// A toolkit context without a window system: frames of one page-sized toolkit window, driven by
// a scripted pointer (press in one frame, release in the next, as a click comes in) and scripted
// keys, with keyboard navigation on as the host has it.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ui/focus.h"
#include "ui/font_atlas.h"
#include "ui/fonts.h"

namespace tessary_popover::testing {

class Frames {
 public:
  explicit Frames(bool kit_fonts = true) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {360, 652};
    if (kit_fonts) {
      const tessary_ui::FontDefinitions fonts = tessary_ui::kit_fonts(tessary_ui::system_fonts());
      tessary_ui::build_atlas(*io.Fonts, fonts, 1.0f);
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    tessary_ui::focus::enable(ctx_);
  }
  ~Frames() {
    tessary_ui::forget_atlas();
    ImGui::DestroyContext(ctx_);
  }
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  // One frame with the pointer at `at` and the primary button down or up; `draw` runs inside a
  // window covering the display. Returns the cursor the frame asked for.
  ImGuiMouseCursor frame(ImVec2 at, bool down, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = at;
    io.MouseDown[0] = down;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeysDown[k] = k == key_;
    io.KeyShift = shift_;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("page", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(2);
    draw();
    ImGui::End();
    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    ImGui::Render();
    // Only the focus mark is painted on the foreground.
    mark_.reset();
    const ImDrawList* fg = ImGui::GetForegroundDrawList();
    for (const ImDrawVert& v : fg->VtxBuffer) {
      if (v.col != ImGui::GetColorU32(ImGuiCol_NavHighlight)) continue;
      if (!mark_) mark_ = std::pair{v.pos, v.pos};
      mark_->first = {std::min(mark_->first.x, v.pos.x), std::min(mark_->first.y, v.pos.y)};
      mark_->second = {std::max(mark_->second.x, v.pos.x), std::max(mark_->second.y, v.pos.y)};
    }
    return cursor;
  }

  // Hover, press, release at `at`: `draw` runs in each of the three frames and `seen` gets the
  // frame's index (0 hover, 1 press, 2 release) before it.
  void click(ImVec2 at, const std::function<void(int)>& draw) {
    for (int i = 0; i < 3; ++i) frame(at, i == 1, [&] { draw(i); });
  }

  // A key (ImGuiKey_Tab, ImGuiKey_Enter...) down in one frame and up in the next, the pointer
  // away; `draw` runs in both.
  void key(ImGuiKey key, const std::function<void()>& draw, bool shift = false) {
    key_ = key;
    shift_ = shift;
    frame({-FLT_MAX, -FLT_MAX}, false, draw);
    key_ = -1;
    shift_ = false;
    frame({-FLT_MAX, -FLT_MAX}, false, draw);
  }

  // The rectangle the focus mark covers in the last frame drawn, if one was drawn.
  std::optional<std::pair<ImVec2, ImVec2>> mark() const { return mark_; }

 private:
  ImGuiContext* ctx_ = nullptr;
  int key_ = -1;
  bool shift_ = false;
  std::optional<std::pair<ImVec2, ImVec2>> mark_;
};

}  // namespace tessary_popover::testing
