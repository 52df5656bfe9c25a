/*
 * Tests the About module: decoding PNG files built on the spot by encode, the shipped picture, the
 * estimate, website text, credits, window description, reduction and colours. It also tests the
 * content drawn in a window-less toolkit context. The Content fixture runs one frame per call with
 * a chosen mouse position, button and key. It records the font definitions the content asks for
 * through the Window callback. Two content tests skip when the system font file cannot be read.
 */
#include "about/about.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "about/link.h"
#include "about/picture.h"
#include "about/png.h"
#include "about/system_font.h"
#include "testing/headless_toolkit.h"

namespace tessary_about {
namespace {

using ::testing::ElementsAre;

// ---- PNG files made here -------------------------------------------------------------------

struct Sink {
  std::vector<std::uint8_t> bytes;
};

// Appends each written block to the Sink that libpng was given as its io pointer; flushing has
// nothing to do.
void write_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* s = static_cast<Sink*>(png_get_io_ptr(png));
  s->bytes.insert(s->bytes.end(), data, data + n);
}
void flush_none(png_structp) {}

struct Spec {
  int width = 2;
  int height = 1;
  int colour_type = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  std::vector<std::uint8_t> samples;  // packed rows, as the file holds them
  std::vector<png_color> palette;
  std::vector<png_byte> trans;  // palette alpha
};

// Writes a non-interlaced PNG from spec and returns no bytes when libpng reports an error, so an
// empty result marks a failed encode.
std::vector<std::uint8_t> encode(const Spec& spec) {
  Sink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &sink, write_bytes, flush_none);
  png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) {
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  }
  if (!spec.trans.empty()) {
    png_set_tRNS(png, info, spec.trans.data(), static_cast<int>(spec.trans.size()), nullptr);
  }
  png_write_info(png, info);
  // Rows are packed, so the row length is the sample count divided by the height: a 2-pixel row of
  // 1-bit grey is one byte.
  const std::size_t row = spec.samples.size() / spec.height;
  for (int y = 0; y < spec.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(spec.samples.data() + y * row));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return sink.bytes;
}

TEST(DecodePng, EveryColourTypeBecomesRgba) {
  struct Case {
    const char* name;
    Spec spec;
    std::vector<std::uint8_t> rgba;
  };
  // Each case's expected bytes trace decode_png. The 1-bit grey byte 0x40 holds pixels 0 and 1,
  // expanded to 0 and 255. The palette's single alpha entry covers index 0 only, so index 1 stays
  // opaque.
  const std::vector<Case> cases = {
      {"grey",
       {2, 1, PNG_COLOR_TYPE_GRAY, 8, {10, 200}, {}, {}},
       {10, 10, 10, 255, 200, 200, 200, 255}},
      {"grey with alpha",
       {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 0, 200, 128}, {}, {}},
       {10, 10, 10, 0, 200, 200, 200, 128}},
      {"grey of 1 bit",
       {2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x40}, {}, {}},
       {0, 0, 0, 255, 255, 255, 255, 255}},
      {"rgb",
       {2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}, {}, {}},
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgba copied",
       {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {}, {}},
       {1, 2, 3, 4, 5, 6, 7, 8}},
      // 16-bit samples keep their high byte.
      {"16-bit rgb",
       {1, 1, PNG_COLOR_TYPE_RGB, 16, {0xAB, 0xCD, 0x12, 0x34, 0xFF, 0x00}, {}, {}},
       {0xAB, 0x12, 0xFF, 255}},
      {"palette with transparency",
       {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, {{9, 8, 7}, {200, 100, 50}}, {40}},
       {9, 8, 7, 40, 200, 100, 50, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> file = encode(c.spec);
    ASSERT_FALSE(file.empty());
    const auto px = decode_png(file);
    ASSERT_TRUE(px.has_value());
    EXPECT_EQ(px->width, c.spec.width);
    EXPECT_EQ(px->height, c.spec.height);
    EXPECT_EQ(px->rgba, c.rgba);
  }
}

TEST(DecodePng, WhatDoesNotDecodeGivesNothing) {
  const std::vector<std::uint8_t> good =
      encode({2, 2, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint8_t>(12, 7), {}, {}});
  ASSERT_TRUE(decode_png(good).has_value());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> bad_crc = good;
  bad_crc[30] ^= 0xFF;  // inside the header chunk
  // The empty input fails the 8-byte check. The bare signature passes it, but the next read runs
  // past the end. The cut file runs out inside its data. The 'x' bytes fail the signature, and the
  // flipped byte breaks the header's CRC.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"signature only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8)},
      {"truncated in the data", std::vector<std::uint8_t>(good.begin(), good.end() - 20)},
      {"not a png", std::vector<std::uint8_t>(64, 'x')},
      {"damaged header", bad_crc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_png(c.bytes).has_value());
  }
}

TEST(DecodePng, AnOversizedHeaderIsRefusedBeforeAnyAllocation) {
  std::vector<std::uint8_t> file = encode({1, 1, PNG_COLOR_TYPE_GRAY, 8, {0}, {}, {}});
  ASSERT_FALSE(file.empty());
  // Width 100000 in IHDR (bytes 16..19), the chunk's CRC made right again.
  const std::uint8_t width[4] = {0x00, 0x01, 0x86, 0xA0};
  std::memcpy(&file[16], width, 4);
  // The CRC covers the chunk type and data, 4 + 13 = 17 bytes from offset 12, and is stored
  // big-endian right after them at 29.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &file[12], 17));
  file[29] = static_cast<std::uint8_t>(crc >> 24);
  file[30] = static_cast<std::uint8_t>(crc >> 16);
  file[31] = static_cast<std::uint8_t>(crc >> 8);
  file[32] = static_cast<std::uint8_t>(crc);
  // With a valid CRC the only thing wrong is the width above kMaxSide, so the refusal comes from
  // the user limits.
  EXPECT_FALSE(decode_png(file).has_value());
}

TEST(Picture, IsA1024SquareRgbaPngNotInterlaced) {
  const auto png = picture::png();
  ASSERT_GT(png.size(), 33u);
  // IHDR: width, height, depth 8, colour type 6, interlace 0.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
           (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
  };
  EXPECT_EQ(be32(16), 1024u);
  EXPECT_EQ(be32(20), 1024u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png[28], 0);
  const auto px = decode_png(png);
  ASSERT_TRUE(px.has_value());
  EXPECT_EQ(px->rgba.size(), 1024u * 1024u * 4u);
  // Transparent corners, an opaque tile in the middle.
  EXPECT_EQ(px->rgba[3], 0);
  // The index is (row × width + column) × 4 + 3, the alpha byte of the pixel at row 512, column
  // 512.
  EXPECT_EQ(px->rgba[(512u * 1024u + 512u) * 4u + 3u], 255);
}

// ---- What the window shows -----------------------------------------------------------------

AboutInfo sample() {
  // Has no website, notes or picture, so its estimate is the plain 200 that the builder test
  // expects.
  AboutInfo info;
  info.name = "Ambervane";
  info.version = "0.1.8";
  info.author = "Tarvold";
  info.contact = "hello@tarvold.invalid";
  return info;
}

TEST(Estimate, CountsWebsiteAndNoteLinesInCharacters) {
  struct Case {
    const char* name;
    std::optional<std::string> website;
    std::vector<std::string> notes;
    float height;
  };
  // Two bytes per character, so a count of bytes would give two lines where characters give one.
  const std::string e_acute = "\xC3\xA9";
  std::string wide;  // 52 characters, 104 bytes
  for (int i = 0; i < 52; ++i) wide += e_acute;
  // Plain is 182 + 18 = 200, and a website makes it 182 + 36 = 218. A note adds 10 plus 16 per
  // started line of 52 characters, so an empty note still takes one line and 53 characters take
  // two. The last case adds 26 for "a" and 10 + 48 for 105 characters, three lines.
  const std::vector<Case> cases = {
      {"plain", std::nullopt, {}, 200.0f},
      {"website", "https://example.invalid/", {}, 218.0f},
      {"one character", std::nullopt, {"x"}, 200.0f + 10 + 16},
      {"empty note", std::nullopt, {""}, 200.0f + 10 + 16},
      {"52 characters", std::nullopt, {std::string(52, 'x')}, 200.0f + 10 + 16},
      {"53 characters", std::nullopt, {std::string(53, 'x')}, 200.0f + 10 + 32},
      {"104 characters", std::nullopt, {std::string(104, 'x')}, 200.0f + 10 + 32},
      {"52 two-byte characters", std::nullopt, {wide}, 200.0f + 10 + 16},
      {"two notes and a website",
       "https://a.invalid",
       {"a", std::string(105, 'b')},
       218.0f + 26 + 10 + 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AboutInfo info = sample();
    info.website = c.website;
    info.notes = c.notes;
    EXPECT_FLOAT_EQ(estimate_height(info), c.height);
  }
}

TEST(WebsiteText, DropsSchemeAndTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://tarvold.invalid/", "tarvold.invalid"},
      {"https://tarvold.invalid/ambervane//", "tarvold.invalid/ambervane"},
      {"tarvold.invalid/", "tarvold.invalid"},
      {"mailto:x@y", "mailto:x@y"},
      {"a://b://c/", "b://c"},
      {"https://", ""},
      {"", ""},
  };
  for (const auto& [address, shown] : cases) EXPECT_EQ(website_text(address), shown) << address;
}

TEST(Credits, LinkAndDotOnlyWithAContact) {
  AboutInfo info = sample();
  // With a contact the text ends in " · ", so the link follows on the same row.
  EXPECT_EQ(credits(info), (Credits{"Developed by Tarvold · ", "hello@tarvold.invalid",
                                    "mailto:hello@tarvold.invalid"}));
  info.contact.clear();
  EXPECT_EQ(credits(info), (Credits{"Developed by Tarvold", std::nullopt, std::nullopt}));
  info.author.clear();
  EXPECT_EQ(credits(info), std::nullopt);
}

TEST(Builder, DescribesAFixedWindowWithAReducedIcon) {
  const AboutInfo info = sample().icon_png(picture::png());
  // The sample has no website or notes, so the height is the plain estimate. The 1024-square
  // picture comes back as a 128-square icon, reduced by a whole factor of 8.
  const tessary_ui::WindowOptions o = builder(info);
  EXPECT_EQ(o.title, "About Ambervane");
  EXPECT_EQ(o.width, 420.0f);
  EXPECT_EQ(o.height, 200.0f);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.minimize);
  EXPECT_FALSE(o.maximize);
  EXPECT_TRUE(o.decorated);
  EXPECT_FALSE(o.position.has_value());
  ASSERT_TRUE(o.icon.has_value());
  EXPECT_EQ(o.icon->width, 128);
  EXPECT_EQ(o.icon->height, 128);

  // A given icon and position win; a picture that does not decode gives no icon.
  tessary_ui::Pixels given{1, 1, {1, 2, 3, 4}};
  // The given icon is used as it is, not reduced.
  const auto placed = builder(info, given, std::pair{10.0f, 20.0f});
  EXPECT_EQ(placed.icon->rgba, given.rgba);
  EXPECT_EQ(placed.position, (std::pair{10.0f, 20.0f}));
  static const std::uint8_t junk[] = {1, 2, 3};
  // Three bytes fail the signature check, so that picture gives no icon; without any picture there
  // is none either.
  EXPECT_FALSE(builder(sample().icon_png(junk)).icon.has_value());
  EXPECT_FALSE(builder(sample()).icon.has_value());
}

TEST(IconPng, ReplacesAnEarlierPicture) {
  static const std::uint8_t a[] = {1};
  static const std::uint8_t b[] = {2, 3};
  // Each icon_png call replaces the picture, so only the span of b remains, compared by address.
  const AboutInfo info = sample().icon_png(a).icon_png(b);
  ASSERT_TRUE(info.icon.has_value());
  EXPECT_EQ(info.icon->png.data(), b);
  EXPECT_EQ(info.icon->png.size(), 2u);
}

TEST(Reduced, AveragesByAlphaSoTransparentColourDoesNotBleed) {
  // A 2 × 2 block: one opaque white pixel, three transparent red ones.
  tessary_ui::Pixels px{2, 2, {255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}};
  // Alpha is the plain mean, (255 + 0 + 0 + 0) / 4 = 63.75, shown as 64. Colour is weighted by
  // alpha, so the three transparent red pixels add nothing and white stays 255.
  const tessary_ui::Pixels r = reduced(px, 1);
  EXPECT_EQ(r.width, 1);
  EXPECT_EQ(r.height, 1);
  EXPECT_THAT(r.rgba, ElementsAre(255, 255, 255, 64));
  // Already small enough: unchanged.
  EXPECT_EQ(reduced(px, 2).rgba, px.rgba);
}

TEST(Look, PaletteAndPanelByVisuals) {
  EXPECT_EQ(palette(false).text, IM_COL32(29, 29, 31, 255));
  EXPECT_EQ(palette(true).link, IM_COL32(65, 156, 255, 255));
  EXPECT_EQ(panel_frame(true).fill, IM_COL32(30, 30, 30, 255));
  EXPECT_EQ(panel_frame(false).fill, IM_COL32(255, 255, 255, 255));
  EXPECT_EQ(panel_frame(false).margin, 24.0f);
  EXPECT_EQ(panel_frame(false).stroke, 0.0f);
  EXPECT_EQ(panel_frame(false).rounding, 0.0f);

  // dark_visuals reads the current context's style, so a context must exist while it is asked.
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::StyleColorsDark();
  EXPECT_TRUE(dark_visuals());
  ImGui::StyleColorsLight();
  EXPECT_FALSE(dark_visuals());
  ImGui::DestroyContext(ctx);
}

// ---- The content drawn in a window-less toolkit context -------------------------------------

// One window-less toolkit context with fonts; each frame draws the content in one window.
class Content : public ::testing::Test {
 protected:
  // The toolkit's display is 420 × 400, the same size each frame gives its window.
  void SetUp() override {
    toolkit_.emplace(ImVec2{420, 400}, fonts_);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  }
  void TearDown() override { toolkit_.reset(); }

  // One frame with the mouse at `mouse`, pressed or not; returns the content's height.
  float frame(const AboutInfo& info, ImVec2 mouse = {-1, -1}, bool down = false, int key = -1) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    // Only key is down this frame and every other key is released, so a key held for one frame and
    // released the next counts as a single press.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeysDown[k] = k == key;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({420, 400});
    ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
    // The callback only records the request and does not install the fonts, so fonts_ stays as it
    // was until a test copies the request in.
    const Window window{plugins_, output_, fonts_,
                        [this](tessary_ui::FontDefinitions f) {
                          ++font_requests_;
                          requested_ = std::move(f);
                        },
                        1.0f};
    const float h = ui(window, info);
    ImGui::End();
    ImGui::EndFrame();
    return h;
  }

  std::optional<tessary_testing::HeadlessToolkit> toolkit_;
  tessary_ui::FontDefinitions fonts_ = tessary_ui::FontDefinitions::defaults();
  tessary_links::PluginList plugins_;
  tessary_links::PlatformOutput output_;
  int font_requests_ = 0;
  std::optional<tessary_ui::FontDefinitions> requested_;
};

TEST_F(Content, InstallsTheLinkPluginAndAsksForTheSystemFaceOnce) {
  EXPECT_FALSE(tessary_links::installed(plugins_));
  frame(sample());
  EXPECT_TRUE(tessary_links::installed(plugins_));
  // Without the font file no face can be added, so the font part of the test is skipped.
  if (!system_font()) GTEST_SKIP() << "no " << font_file::kPath;
  ASSERT_EQ(font_requests_, 1);
  ASSERT_TRUE(requested_->has_family(kFamily));
  EXPECT_EQ(requested_->families.at(std::string(kFamily)).front(), kFamily);
  // The defaults stay: the proportional family is untouched.
  EXPECT_EQ(requested_->families.at(std::string(tessary_ui::kProportional)),
            fonts_.families.at(std::string(tessary_ui::kProportional)));
  // Once the family is in place nothing more is asked.
  fonts_ = *requested_;
  frame(sample());
  EXPECT_EQ(font_requests_, 1);
}

TEST_F(Content, TheFaceSetBeforeTheFirstFrameGivesItsLastHeight) {
  std::optional<tessary_ui::FontDefinitions> fonts = with_system_face(fonts_);
  if (!fonts) GTEST_SKIP() << "no " << font_file::kPath;
  EXPECT_FALSE(with_system_face(*fonts).has_value()) << "the family is there already";
  fonts_ = std::move(*fonts);
  toolkit_->set_fonts(fonts_);
  // With the face in place from the first frame, the first height is already the one later frames
  // give.
  const float first = frame(sample());
  EXPECT_EQ(font_requests_, 0) << "nothing more to load";
  EXPECT_EQ(frame(sample()), first);
}

TEST_F(Content, CreditsLineTakesOneRowOnlyWithAnAuthor) {
  AboutInfo without = sample();
  without.author.clear();
  const float with_credits = frame(sample());
  const float no_credits = frame(without);
  // The credits row adds more than 10 points, so its absence with an empty author shows in the
  // height.
  EXPECT_GT(with_credits, no_credits + 10.0f);
  // A website adds a row of its own.
  AboutInfo site = sample();
  site.website = "https://tarvold.invalid/";
  EXPECT_GT(frame(site), with_credits + 10.0f);
}

TEST_F(Content, ClickingTheContactAsksToOpenItsMailAddress) {
  const AboutInfo info = sample();
  frame(info);
  // The credits row is the last one: its link ends at the right of the text.
  const std::string text = credits(info)->text;
  // The link starts where the credits text ends, measured at the same 11-point size; 5 points past
  // that lands inside the link.
  const float x = tessary_ui::text_size(tessary_ui::kProportional, text, 11.0f).x +
                  ImGui::GetStyle().WindowPadding.x + 5.0f;
  // The height returned is the content's bottom, so 5 points above it falls in the last row, the
  // credits.
  const float y = ImGui::GetStyle().WindowPadding.y + frame(info) - 5.0f;
  // The press only starts the click; the command comes in the frame where the button is released
  // over the link.
  frame(info, {x, y}, true);
  EXPECT_TRUE(output_.commands.empty()) << "a press alone opens nothing";
  frame(info, {x, y}, false);
  EXPECT_THAT(output_.commands,
              ElementsAre(tessary_links::OutputCommand{tessary_links::OutputCommand::Kind::OpenUrl,
                                                       "mailto:hello@tarvold.invalid"}));
  // The author's text is no link.
  output_.commands.clear();
  // Five points into the row is on the author's text, which is laid out with ID 0 and takes no
  // clicks.
  frame(info, {ImGui::GetStyle().WindowPadding.x + 5.0f, y}, true);
  frame(info, {ImGui::GetStyle().WindowPadding.x + 5.0f, y}, false);
  EXPECT_TRUE(output_.commands.empty());
}

TEST_F(Content, TheContactIsReachedByTabAndOpenedByReturn) {
  // Keyboard navigation must be on for Tab to move focus to the link.
  toolkit_->enable_keyboard();
  const AboutInfo info = sample();
  frame(info);
  // Tab focuses the link and Enter activates it. Each key frame is followed by one with nothing
  // down, so the next key is a fresh press.
  for (int key : {ImGuiKey_Tab, ImGuiKey_Enter}) {
    frame(info, {-1, -1}, false, key);
    frame(info);
  }
  EXPECT_THAT(output_.commands,
              ElementsAre(tessary_links::OutputCommand{tessary_links::OutputCommand::Kind::OpenUrl,
                                                       "mailto:hello@tarvold.invalid"}));
}

TEST(SystemFont, IsReadOnce) {
  // Read once: every call gives the same bytes.
  EXPECT_EQ(system_font(), system_font());
}

}  // namespace
}  // namespace tessary_about
