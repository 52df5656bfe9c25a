// A toolkit context without a window system: frames of one page-sized toolkit window, driven by
// a scripted pointer (press in one frame, release in the next, as a click comes in).
#pragma once

#include <imgui.h>

#include <functional>
#include <vector>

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
    return cursor;
  }

  // Hover, press, release at `at`: `draw` runs in each of the three frames and `seen` gets the
  // frame's index (0 hover, 1 press, 2 release) before it.
  void click(ImVec2 at, const std::function<void(int)>& draw) {
    for (int i = 0; i < 3; ++i) frame(at, i == 1, [&] { draw(i); });
  }

 private:
  ImGuiContext* ctx_ = nullptr;
};

}  // namespace tessary_popover::testing
