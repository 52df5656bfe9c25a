// A small program for the GUI smoke test: the hidden overlay window and the status item, with a
// popover-like frame (focus loss and Escape hide it). It prints "shown" on each show and
// "hidden" on each hide, and exits after the second hide.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tray/macos.h"
#include "ui/appearance.h"
#include "ui/fonts.h"
#include "ui/glyphs.h"
#include "ui/host.h"

namespace {

// A 44 × 44 ring in two colours with a mark above its centre, as PNG bytes.
std::vector<std::uint8_t> ring_png() {
  constexpr int n = 44;
  std::vector<std::uint8_t> rgba(n * n * 4, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Distances are measured from pixel centres to the image centre (22, 22); pixels outside
      // both rings and the mark stay fully transparent.
      const double dx = x + 0.5 - n / 2.0, dy = y + 0.5 - n / 2.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &rgba[(y * n + x) * 4];
      if (r > 15 && r < 20) {
        p[0] = 229, p[1] = 103, p[2] = 62, p[3] = 255;
      } else if (r > 8 && r < 12) {
        p[0] = 245, p[1] = 166, p[2] = 35, p[3] = 255;
      } else if (x >= 18 && x < 26 && y >= 14 && y < 18) {
        // A mark above the centre only, so that the picture shows which way up it is drawn.
        p[0] = 47, p[1] = 124, p[2] = 246, p[3] = 255;
      }
    }
  }
  // The libpng simplified API: the first write with a null buffer only reports the size needed,
  // the second writes the PNG; a row stride of 0 means packed rows.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = n;
  image.height = n;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  // Trimmed to the size the second write reports.
  out.resize(size);
  return out;
}

class Popover final : public tessary_ui::App {
 public:
  explicit Popover(tessary_ui::Context context) : context_(std::move(context)) {}

  // Runs once per frame: decides whether to hide, keeps the height, reports visibility changes and
  // paints the panel.
  void frame(tessary_ui::Frame& f) override {
    using namespace tessary_tray;
    macos::keep_hidden_until_clicked();
    const bool focused = f.input.focused.value_or(false);
    bool hide = false;
    // Escape hides while focused or while unfocused since the last frame; focus lost since the
    // last frame always hides.
    if (focused || !was_focused_) {
      hide = f.input.escape_presses > 0;
    } else {
      hide = true;
    }
    was_focused_ = focused;
    if (hide) macos::hide_overlay();
    // Set again every frame, at 420 points.
    macos::set_overlay_height(420.0);

    // Read after any hide above, so this frame already reports it; only the change to hidden
    // prints here, "shown" comes from the callback given to `install` in `main`.
    const bool visible = macos::tray().overlay() && macos::tray().overlay()->visible();
    if (visible != shown_) {
      shown_ = visible;
      if (!visible) {
        std::puts("hidden");
        std::fflush(stdout);
        // The second hide closes the app, which ends `run` in `main`.
        if (++hides_ == 2) context_.close();
      }
    }

    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    dl->AddRectFilled({0, 0}, {f.width, f.height}, IM_COL32(30, 30, 32, 255), 12.0f);
    tessary_ui::paint_medium(dl, {180, 40}, {tessary_ui::Align::Center, tessary_ui::Align::Center},
                             "Ambervane", 17.0f, IM_COL32(240, 240, 240, 255));
    tessary_ui::paint_text(dl, tessary_ui::kProportional, {180, 66},
                           {tessary_ui::Align::Center, tessary_ui::Align::Center},
                           "Today 42% of 15% · week 61%", 12.0f, IM_COL32(170, 170, 175, 255));
    // Glyph codes 0 to 15 in two rows of eight, 42 pixels apart, each in a 24-pixel box.
    for (int k = 0; k < 16; ++k) {
      const float x = 20.0f + static_cast<float>(k % 8) * 42.0f;
      const float y = 100.0f + static_cast<float>(k / 8) * 42.0f;
      tessary_ui::glyph(dl, static_cast<std::uint8_t>(k), {x, y}, {x + 24, y + 24}, 2.0f,
                        IM_COL32(47, 124, 246, 255));
    }
  }

 private:
  tessary_ui::Context context_;
  bool was_focused_ = false;
  bool shown_ = false;
  int hides_ = 0;
};

}  // namespace

int main() {
  const tessary_ui::WindowOptions options = tessary_tray::macos::overlay_options("Ambervane");
  auto result = tessary_ui::run(options, [](const tessary_ui::CreationContext& cc) {
    tessary_ui::install_fonts(cc.context);
    tessary_tray::macos::adopt_overlay(cc.native_window);
    tessary_ui::Context ctx = cc.context;
    // Captures a copy of the context; the repaint request makes a frame run and see the new
    // visibility.
    tessary_tray::macos::install([ctx] {
      std::puts("shown");
      std::fflush(stdout);
      ctx.request_repaint();
    });
    const auto png = ring_png();
    // A refused image is printed and the program goes on without it.
    if (!tessary_tray::macos::set_status_image(png)) std::puts("status image refused");
    std::fflush(stdout);
    return std::make_unique<Popover>(cc.context);
  });
  if (!result) {
    std::fprintf(stderr, "window: %s\n", result.error().c_str());
    // Exit code 2 when the window could not be created.
    return 2;
  }
  return 0;
}
