/*
 * Tests how kit_fonts builds font families from the embedded Ubuntu faces plus optional system
 * font files, how read_font_file accepts only non-empty regular files, and how the text helpers
 * paint and measure. The Fonts fixture gives each process its own temporary folder, writes byte
 * spans into it as named files, and supplies a path that is never created. System faces are passed
 * as key-and-path pairs; one that cannot be read or used is dropped, while the rest keep their
 * keys and order. The painting tests use a Headless context, with or without the kit's fonts built
 * into it.
 */
#include "ui/fonts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fonts/embedded_fonts.h"
#include "headless.h"

namespace tessary_ui {
namespace {

namespace fs = std::filesystem;
using Keys = std::vector<std::string>;

class Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps concurrent test processes apart; TearDown removes
    // the whole folder.
    dir_ = fs::temp_directory_path() / ("tessary-fonts-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes exactly bytes.size() bytes in binary mode. The stream is a temporary, so the file is
  // closed and flushed before the path is returned.
  std::string write(const std::string& name, std::span<const unsigned char> bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  // No case ever writes a file named absent.ttf, so this path never exists.
  std::string missing() const { return (dir_ / "absent.ttf").string(); }

  fs::path dir_;
};

TEST_F(Fonts, FamiliesWithoutSystemFaces) {
  // With none of system_fonts()'s files present, each proportional family is its embedded face
  // followed by the toolkit's default, and monospace is the default alone.
  const FontDefinitions d = kit_fonts(system_fonts());  // the macOS files are absent here
  EXPECT_EQ(d.families.at("proportional"), (Keys{"tessary-ubuntu", "toolkit-default"}));
  EXPECT_EQ(d.families.at("tessary-medium"), (Keys{"tessary-ubuntu-medium", "toolkit-default"}));
  EXPECT_EQ(d.families.at("monospace"), (Keys{"toolkit-default"}));
  EXPECT_EQ(d.font_data.at("tessary-ubuntu").bytes->size(),
            ambervane_core::fonts::regular().size());
  EXPECT_EQ(d.font_data.at("tessary-ubuntu-medium").bytes->size(),
            ambervane_core::fonts::medium().size());
  // Neither positional system key appears in the font data.
  EXPECT_EQ(d.font_data.count("tessary-system-0") + d.font_data.count("tessary-system-1"), 0u);
}

TEST_F(Fonts, SystemFacesKeepTheirPositionalNames) {
  // The embedded bold face's bytes serve as a valid font file for either system key.
  const std::string face = write("face.ttf", ambervane_core::fonts::bold());
  const struct {
    bool first, second;
    Keys proportional;
  } cases[] = {
      {false, true, {"tessary-ubuntu", "tessary-system-1", "toolkit-default"}},
      {true, false, {"tessary-ubuntu", "tessary-system-0", "toolkit-default"}},
      {true, true, {"tessary-ubuntu", "tessary-system-0", "tessary-system-1", "toolkit-default"}},
  };
  // Each present face keeps its own index in its key, so when only the second is present it is
  // still tessary-system-1. System faces sit between the embedded face and the toolkit default.
  for (const auto& c : cases) {
    const FontDefinitions d = kit_fonts({{"tessary-system-0", c.first ? face : missing()},
                                         {"tessary-system-1", c.second ? face : missing()}});
    EXPECT_EQ(d.families.at("proportional"), c.proportional);
    // The medium family has the same system faces and fallback; only its first entry differs.
    Keys medium = c.proportional;
    medium[0] = "tessary-ubuntu-medium";
    EXPECT_EQ(d.families.at("tessary-medium"), medium);
  }
}

TEST_F(Fonts, UnusableSystemFilesAreSkipped) {
  const auto regular = ambervane_core::fonts::regular();
  const unsigned char junk[] = "not a font at all, just some bytes in a file";
  // A folder named like a font file, to check that a directory is refused.
  fs::create_directories(dir_ / "folder.ttf");
  // Each path is unusable in a different way: bytes that are no font, a real font cut to its first
  // 2000 bytes, an empty file, a folder and a missing file.
  const std::string paths[] = {
      write("junk.ttf", junk),
      write("truncated.ttf", regular.first(2000)),
      write("empty.ttf", {}),
      (dir_ / "folder.ttf").string(),
      missing(),
  };
  for (const std::string& p : paths) {
    const FontDefinitions d = kit_fonts({{"tessary-system-0", p}});
    EXPECT_EQ(d.families.at("proportional"), (Keys{"tessary-ubuntu", "toolkit-default"})) << p;
    EXPECT_EQ(d.font_data.count("tessary-system-0"), 0u) << p;
  }
}

// A missing path, a folder or an empty file gives nullptr rather than an empty buffer; a regular
// file gives back its exact bytes.
TEST(FontFile, ReadsWholeRegularFilesOnly) {
  EXPECT_EQ(read_font_file("/nonexistent/face.ttf"), nullptr);
  EXPECT_EQ(read_font_file("/"), nullptr) << "a folder is no font";
  const fs::path empty = fs::path(::testing::TempDir()) / "empty_face.ttf";
  { std::ofstream(empty.string()); }
  EXPECT_EQ(read_font_file(empty.string()), nullptr) << "an empty file is no font";
  const fs::path face = fs::path(::testing::TempDir()) / "some_face.ttf";
  { std::ofstream(face.string(), std::ios::binary) << "abc"; }
  const FontBytes bytes = read_font_file(face.string());
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abc");
}

TEST(MediumText, WithoutTheMediumFamilyIsDoubledProportionalText) {
  testing::Headless ui;  // no kit fonts: the toolkit's own
  ASSERT_EQ(family_font(kMedium), nullptr);
  ImDrawList* dl = ui.painter();
  const int before = dl->VtxBuffer.Size;
  paint_medium(dl, {100, 50}, {}, "Ab", 13.0f, IM_COL32_WHITE);
  const int added = dl->VtxBuffer.Size - before;
  ASSERT_GT(added, 0);
  ASSERT_EQ(added % 2, 0);
  const int half = added / 2;
  // Vertex i of the second copy is compared with vertex i of the first.
  for (int i = 0; i < half; ++i) {
    const ImVec2 a = dl->VtxBuffer[before + i].pos;
    const ImVec2 b = dl->VtxBuffer[before + half + i].pos;
    EXPECT_NEAR(b.x - a.x, 0.45f, 1e-4f);
    EXPECT_FLOAT_EQ(b.y, a.y);
  }
  EXPECT_FLOAT_EQ(width_medium("Ab", 13.0f), text_size(kProportional, "Ab", 13.0f).x + 0.5f);
}

// With the kit's fonts, the medium face is a font of its own and the text is painted once. A and b
// give one quad of 4 vertices each, 8 in total.
TEST(MediumText, WithTheKitFontsUsesTheMediumFace) {
  const FontDefinitions fonts = kit_fonts({});
  testing::Headless ui(&fonts);
  ASSERT_TRUE(ui.built());
  ASSERT_NE(family_font(kMedium), nullptr);
  ASSERT_NE(family_font(kMedium), family_font(kProportional));
  ImDrawList* dl = ui.painter();
  const int before = dl->VtxBuffer.Size;
  paint_medium(dl, {0, 0}, {}, "Ab", 17.0f, IM_COL32_WHITE);
  EXPECT_EQ(dl->VtxBuffer.Size - before, 2 * 4) << "one quad per glyph, painted once";
  EXPECT_FLOAT_EQ(width_medium("Ab", 17.0f), text_size(kMedium, "Ab", 17.0f).x);
  EXPECT_GT(width_medium("Ab", 17.0f), 0.0f);
  // A size is the em size; a line is the face's ascent, descent and gap: 1.149 em in Ubuntu.
  EXPECT_NEAR(text_size(kMedium, "Ab", 17.0f).y, 19.533f, 1e-3f);
  // The same 1.149 ratio holds at 12 points: 12 × 1.149 = 13.788, just as 17 × 1.149 = 19.533.
  EXPECT_NEAR(text_size(kProportional, "x", 12.0f).y, 13.788f, 1e-3f);
}

TEST(MediumText, AnchorsPlaceTheTextAroundThePosition) {
  const FontDefinitions fonts = kit_fonts({});
  testing::Headless ui(&fonts);
  ImDrawList* dl = ui.painter();
  const ImVec2 size = text_size(kProportional, "Week", 12.0f);
  // Returns the smallest x and y among the vertices added by one paint_text call, i.e. the
  // top-left of the painted glyphs.
  auto left_top_of = [&](Align2 anchor) {
    const int before = dl->VtxBuffer.Size;
    paint_text(dl, kProportional, {200, 100}, anchor, "Week", 12.0f, IM_COL32_WHITE);
    ImVec2 lo{1e9f, 1e9f};
    for (int i = before; i < dl->VtxBuffer.Size; ++i) {
      lo.x = std::min(lo.x, dl->VtxBuffer[i].pos.x);
      lo.y = std::min(lo.y, dl->VtxBuffer[i].pos.y);
    }
    return lo;
  };
  // The toolkit puts text on whole pixels: each anchor moves the text by its share of the
  // size, to the pixel.
  const ImVec2 a = left_top_of({Align::Min, Align::Min});
  const ImVec2 c = left_top_of({Align::Center, Align::Center});
  const ImVec2 m = left_top_of({Align::Max, Align::Max});
  // For example, with a width of 25.5, Center puts the left edge at floor(200 − 12.75) = 187, 13
  // left of Min's; Max puts it at floor(174.5) = 174, 26 left.
  EXPECT_EQ(a.x - c.x, 200 - std::floor(200 - size.x * 0.5f));
  EXPECT_EQ(a.y - c.y, 100 - std::floor(100 - size.y * 0.5f));
  EXPECT_EQ(a.x - m.x, 200 - std::floor(200 - size.x));
  EXPECT_EQ(a.y - m.y, 100 - std::floor(100 - size.y));
}

}  // namespace
}  // namespace tessary_ui
