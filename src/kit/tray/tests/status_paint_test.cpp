/*
 * Tests the tray icon's painting: compose scales an RGBA picture to a square of side pixels,
 * centres it in the window and blends it over a bar colour. pack places an 8-bit colour into the
 * bit fields of a visual's masks.
 */
#include "tray/status_paint.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessary_tray::status_paint {
namespace {

// The bar colour for every case, so a transparent pixel shows up as 200 in each channel.
constexpr Rgb kBar{200, 200, 200};

tessary_ui::Pixels picture(int w, int h, std::vector<std::uint8_t> rgba) {
  return tessary_ui::Pixels{w, h, std::move(rgba)};
}

// Half alpha: black at 128 over 200 gives 200 × 127 / 255 ≈ 100. Averaging one opaque red with one
// transparent pixel gives alpha near one half and red 255 × 0.5 + 200 × 0.5 ≈ 228.
TEST(Compose, TheImageIsScaledCentredAndBlendedOverTheBar) {
  struct Case {
    const char* what;
    tessary_ui::Pixels image;
    int width, height, side;
    std::vector<Rgb> want;
  };
  const Rgb red{255, 0, 0};
  const std::vector<Case> cases = {
      {"opaque, centred in a wider window",
       picture(1, 1, {255, 0, 0, 255}),
       3,
       1,
       1,
       {kBar, red, kBar}},
      {"transparent shows the bar", picture(1, 1, {255, 0, 0, 0}), 1, 1, 1, {kBar}},
      {"half alpha blends straight colour",
       picture(1, 1, {0, 0, 0, 128}),
       1,
       1,
       1,
       {{100, 100, 100}}},
      // Two source pixels to one: the average of red and nothing, over the bar.
      {"halved by area averaging",
       picture(2, 2,
               {255, 0, 0, 255, 0, 0, 0, 0,  //
                255, 0, 0, 255, 0, 0, 0, 0}),
       1,
       1,
       1,
       {{228, 100, 100}}},
      // A transparent pixel's colour never bleeds into its neighbour.
      {"transparent colour is ignored",
       picture(2, 1, {0, 0, 0, 255, 255, 255, 255, 0}),
       1,
       1,
       1,
       {{100, 100, 100}}},
      {"doubled",
       picture(1, 1, {0, 0, 255, 255}),
       2,
       2,
       2,
       {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}}},
      {"pixels short of the size leave the bar",
       picture(2, 2, {255, 0, 0, 255}),
       2,
       1,
       1,
       {kBar, kBar}},
      {"no image", tessary_ui::Pixels{}, 2, 1, 1, {kBar, kBar}},
      {"an image larger than the window is cut", picture(1, 1, {255, 0, 0, 255}), 1, 1, 3, {red}},
      {"no window", picture(1, 1, {255, 0, 0, 255}), 0, 4, 1, {}},
  };
  for (const auto& c : cases) {
    // A zero-width window yields an empty vector, and a picture shorter than width × height × 4
    // bytes leaves the bar.
    EXPECT_EQ(compose(c.image, c.width, c.height, c.side, kBar), c.want) << c.what;
  }
}

// Each channel keeps its top bits. For 565 masks, 0x80 red gives 0x8000 and 0x40 green keeps
// 010000, shifted to 0x200, so the result is 0x8200. Zero masks give 0.
TEST(Pack, ChannelsGoWhereTheVisualsMasksSay) {
  struct Case {
    Rgb colour;
    std::uint32_t red, green, blue;
    std::uint32_t want;
  };
  const std::vector<Case> cases = {
      {{0x12, 0x34, 0x56}, 0xff0000, 0x00ff00, 0x0000ff, 0x123456},
      {{0x12, 0x34, 0x56}, 0x0000ff, 0x00ff00, 0xff0000, 0x563412},
      {{255, 255, 255}, 0xf800, 0x07e0, 0x001f, 0xffff},
      {{255, 0, 0}, 0xf800, 0x07e0, 0x001f, 0xf800},
      {{0x80, 0x40, 0}, 0xf800, 0x07e0, 0x001f, 0x8200},
      {{255, 0, 0x80}, 0x3ff00000, 0x000ffc00, 0x000003ff, 0x3ff00202},
      {{255, 255, 255}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack(c.colour, c.red, c.green, c.blue), c.want)
        << std::hex << c.red << " " << c.green << " " << c.blue;
  }
}

}  // namespace
}  // namespace tessary_tray::status_paint
