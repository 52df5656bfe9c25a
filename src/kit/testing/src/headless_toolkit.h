// A toolkit context without a window system, for tests and benchmarks that draw frames of real
// content: its font atlas is built as a window's host builds it, at one pixel per point, and its
// pixels are made, so that frames can be drawn and measured. The context is current from
// construction on; the toolkit has one current context, so one such context lives at a time.
// Header only: its users link the ui kit.
#pragma once

#include <imgui.h>

#include "ui/focus.h"
#include "ui/font_atlas.h"
#include "ui/fonts.h"

namespace tessary_testing {

class HeadlessToolkit {
 public:
  explicit HeadlessToolkit(ImVec2 display, const tessary_ui::FontDefinitions& fonts =
                                               tessary_ui::kit_fonts(tessary_ui::system_fonts()))
      : context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    set_fonts(fonts);
  }
  ~HeadlessToolkit() {
    tessary_ui::forget_atlas();
    ImGui::DestroyContext(context_);
  }
  HeadlessToolkit(const HeadlessToolkit&) = delete;
  HeadlessToolkit& operator=(const HeadlessToolkit&) = delete;

  // Builds the atlas anew from `fonts`, as the host does between frames.
  void set_fonts(const tessary_ui::FontDefinitions& fonts) {
    ImGuiIO& io = ImGui::GetIO();
    tessary_ui::build_atlas(*io.Fonts, fonts, 1.0f);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }

  // Keyboard navigation as the host has it; the toolkit's key numbers are the keys' indices.
  void enable_keyboard() {
    ImGuiIO& io = ImGui::GetIO();
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    tessary_ui::focus::enable(context_);
  }

  ImGuiContext* context() const { return context_; }

 private:
  ImGuiContext* context_;
};

}  // namespace tessary_testing
