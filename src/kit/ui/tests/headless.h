// A toolkit context without a window, for painting into draw lists in tests.
#pragma once

#include <imgui.h>

#include "ui/font_atlas.h"

namespace tessary_ui::testing {

// Each instance creates its own toolkit context and destroys it again, so it cannot be copied.
class Headless {
 public:
  explicit Headless(const FontDefinitions* fonts = nullptr) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {800, 600};
    // built_ records whether the given fonts went into the atlas at scale 1. Without fonts, the
    // toolkit's own font is used.
    if (fonts) built_ = build_atlas(*io.Fonts, *fonts, 1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // The atlas texture must exist before NewFrame; the pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // The frame stays open for the object's whole life, so tests can paint into the background
    // draw list at any time.
    ImGui::NewFrame();
  }
  // Ends the open frame and calls forget_atlas while the context still exists, then destroys the
  // context.
  ~Headless() {
    ImGui::EndFrame();
    forget_atlas();
    ImGui::DestroyContext(ctx_);
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  bool built() const { return built_; }
  ImDrawList* painter() const { return ImGui::GetBackgroundDrawList(); }

 private:
  ImGuiContext* ctx_ = nullptr;
  bool built_ = false;
};

}  // namespace tessary_ui::testing
