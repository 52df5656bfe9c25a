/*
 * Builds the kit's font definitions from the embedded faces and the system files that pass both
 * face checks, bakes them into the toolkit's atlas one font per family, and measures and paints
 * text through the per-family factors recorded by the last successful build. build_atlas fills a
 * process-wide map that family_font, text_size and paint_text read. Until a build succeeds, or
 * after forget_atlas, lookups fall back to the context's current font with both factors at 1. All
 * of this runs on the GUI thread.
 */
#include "ui/fonts.h"

#include <fcntl.h>
#include <ft2build.h>
#include <stb_truetype.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "fonts/embedded_fonts.h"
#include "ui/font_atlas.h"
#include "ui/host.h"

namespace tessary_ui {

namespace {

// Keys of the embedded faces: kUbuntu heads the proportional family, kUbuntuMedium the medium one.
constexpr const char* kUbuntu = "tessary-ubuntu";
constexpr const char* kUbuntuMedium = "tessary-ubuntu-medium";
// Faces are baked at this many points and scaled to the size asked for.
constexpr float kBakePoints = 24.0f;

// Copies the embedded bytes into a shared vector, so the definitions own them like any file read
// from disk.
std::shared_ptr<const std::vector<unsigned char>> copy_of(std::span<const unsigned char> s) {
  return std::make_shared<const std::vector<unsigned char>>(s.begin(), s.end());
}

// Per built family: the toolkit font and the factors that turn a size in points (the em size)
// into the toolkit's size and into the line height.
struct Built {
  ImFont* font = nullptr;
  float size_factor = 1.0f;
  float line_factor = 1.0f;
};
// GUI thread only.
std::map<std::string, Built, std::less<>>& built() {
  // Allocated once and never deleted, so the map is still there for any call made during static
  // destruction.
  static auto* m = new std::map<std::string, Built, std::less<>>();
  return *m;
}

struct Metrics {
  float size_factor = 1.0f;  // (ascent - descent) / units per em
  float line_factor = 1.0f;  // (ascent - descent + line gap) / units per em
};

// Worked example: 1000 units per em, ascent 800, descent -200, gap 90 gives per_unit 0.001,
// size_factor 1.0 and line_factor 1.09. The built-in face, or a face stb cannot open, keeps both
// factors at 1.
Metrics metrics_of(const FontData& data) {
  Metrics m;
  if (data.builtin || !data.bytes) return m;
  stbtt_fontinfo info;
  const int offset = stbtt_GetFontOffsetForIndex(data.bytes->data(), data.index);
  if (offset < 0 || !stbtt_InitFont(&info, data.bytes->data(), offset)) return m;
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  const float per_unit = stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
  // Also rejects a NaN scale, since the comparison fails for it.
  if (!(per_unit > 0.0f) || ascent - descent <= 0) return m;
  m.size_factor = static_cast<float>(ascent - descent) * per_unit;
  m.line_factor = static_cast<float>(ascent - descent + gap) * per_unit;
  return m;
}

// Inclusive start/end pairs ending in 0. The array is static because the atlas keeps this pointer
// until it builds.
const ImWchar* glyph_ranges() {
  static const ImWchar ranges[] = {
      0x0020, 0x024F,  // Latin
      0x2000, 0x206F,  // punctuation
      0x20A0, 0x20CF,  // currency
      0x2190, 0x21FF,  // arrows
      0x2200, 0x22FF,  // mathematical operators
      0x2500, 0x25FF,  // box drawing, blocks, geometric shapes
      0,
  };
  return ranges;
}

// An unknown family gives a Built with a null font and factors of 1.
Built lookup(std::string_view family) {
  auto& m = built();
  if (auto it = m.find(family); it != m.end()) return it->second;
  return {};
}

// Falls back to the current context's font, or null when there is no context.
ImFont* font_or_default(const Built& b) {
  if (b.font) return b.font;
  return ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
}

// The shift is subtracted from the position: Center with an extent of 40 moves the text 20 points
// left or up.
float anchor_shift(Align a, float extent) {
  switch (a) {
    case Align::Min:
      return 0.0f;
    case Align::Center:
      return extent * 0.5f;
    case Align::Max:
      return extent;
  }
  return 0.0f;
}

}  // namespace

// Font files larger than this are not read.
constexpr off_t kMaxFontFile = 64 * 1024 * 1024;

// Reads the whole file or nothing. It returns null for a non-regular, empty or oversized file, on
// a read error, or on a short read. EINTR retries the read.
FontBytes read_font_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FontBytes out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      st.st_size <= kMaxFontFile) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size())
      out = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
  }
  ::close(fd);
  return out;
}

FontDefinitions FontDefinitions::defaults() {
  FontDefinitions d;
  // The built-in face has no bytes; only the builtin flag marks it.
  d.font_data.emplace(std::string(kBuiltinFace), FontData{nullptr, 0, true});
  d.families.emplace(std::string(kProportional),
                     std::vector<std::string>{std::string(kBuiltinFace)});
  d.families.emplace(std::string(kMonospace), std::vector<std::string>{std::string(kBuiltinFace)});
  return d;
}

std::vector<SystemFont> system_fonts() {
  return {{"tessary-system-0", "/System/Library/Fonts/SFNS.ttf"},
          {"tessary-system-1", "/System/Library/Fonts/LucidaGrande.ttc"}};
}

// With one usable system file sys-0, proportional becomes [ubuntu, sys-0, toolkit-default] and
// medium becomes [ubuntu-medium, sys-0, toolkit-default].
FontDefinitions kit_fonts(const std::vector<SystemFont>& system) {
  FontDefinitions d = FontDefinitions::defaults();
  d.font_data[kUbuntu] = FontData{copy_of(ambervane_core::fonts::regular()), 0, false};
  d.font_data[kUbuntuMedium] = FontData{copy_of(ambervane_core::fonts::medium()), 0, false};
  std::vector<std::string> proportional{kUbuntu};
  for (const SystemFont& f : system) {
    FontData data{read_font_file(f.path), 0, false};
    // A file that cannot be read, or that fails usable_face, adds neither its data nor its key.
    if (!data.bytes || !usable_face(data)) continue;
    d.font_data[f.key] = std::move(data);
    proportional.push_back(f.key);
  }
  auto& defaults = d.families[std::string(kProportional)];
  proportional.insert(proportional.end(), defaults.begin(), defaults.end());
  std::vector<std::string> medium{kUbuntuMedium};
  // begin() + 1 skips kUbuntu, which is always the first entry, so the medium face replaces it.
  medium.insert(medium.end(), proportional.begin() + 1, proportional.end());
  defaults = std::move(proportional);
  d.families[std::string(kMedium)] = std::move(medium);
  return d;
}

void install_fonts(const Context& context) {
  context.set_fonts(kit_fonts(system_fonts()));
}

std::optional<std::string> medium_family(const Context& context) {
  if (context.fonts().has_family(kMedium)) return std::string(kMedium);
  return std::nullopt;
}

bool usable_face(const FontData& data) {
  if (data.builtin) return true;
  if (!data.bytes || data.bytes->empty() || data.index < 0) return false;
  // FreeType checks the tables against the buffer's length; the toolkit's rasteriser does not,
  // so a face must pass both.
  FT_Library lib = nullptr;
  // A separate FreeType library is opened for each check and released before the stb check runs.
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face face = nullptr;
  const bool loaded =
      FT_New_Memory_Face(lib, data.bytes->data(), static_cast<FT_Long>(data.bytes->size()),
                         data.index, &face) == 0;
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  if (!loaded) return false;
  stbtt_fontinfo info;
  // The offset must fall inside the buffer before stbtt_InitFont reads from it.
  const int offset = stbtt_GetFontOffsetForIndex(data.bytes->data(), data.index);
  return offset >= 0 && static_cast<std::size_t>(offset) < data.bytes->size() &&
         stbtt_InitFont(&info, data.bytes->data(), offset) != 0;
}

void forget_atlas() {
  built().clear();
}

bool build_atlas(ImFontAtlas& atlas, const FontDefinitions& fonts, float pixels_per_point) {
  forget_atlas();
  atlas.Clear();
  // A non-positive scale is treated as 1.
  const float ppp = pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
  // The proportional family first: the atlas's first font is the toolkit's default.
  std::vector<std::string_view> order;
  if (fonts.has_family(kProportional)) order.push_back(kProportional);
  for (const auto& [name, keys] : fonts.families) {
    if (name != kProportional) order.push_back(name);
  }
  std::map<std::string, Built, std::less<>> made;
  for (std::string_view family : order) {
    // The find cannot fail, because order holds only names taken from fonts.families.
    const auto& keys = fonts.families.find(family)->second;
    ImFont* font = nullptr;
    Metrics main;
    for (const std::string& key : keys) {
      auto it = fonts.font_data.find(key);
      if (it == fonts.font_data.end() || !usable_face(it->second)) continue;
      const FontData& data = it->second;
      const Metrics m = metrics_of(data);
      ImFontConfig cfg;
      // The first usable face starts the font; each later face is merged into it to fill in
      // missing glyphs.
      cfg.MergeMode = font != nullptr;
      cfg.OversampleH = 2;
      cfg.OversampleV = 1;
      cfg.FontNo = data.index;
      if (font == nullptr) main = m;
      // Every face of a family gets the same em size.
      cfg.SizePixels = kBakePoints * ppp * (data.builtin ? 1.0f : m.size_factor);
      std::snprintf(cfg.Name, sizeof cfg.Name, "%s", key.c_str());
      ImFont* f = nullptr;
      if (data.builtin) {
        f = atlas.AddFontDefault(&cfg);
      } else {
        // The atlas only borrows these bytes, so they must stay alive while the atlas uses them.
        cfg.FontDataOwnedByAtlas = false;
        f = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.bytes->data()),
                                       static_cast<int>(data.bytes->size()), cfg.SizePixels, &cfg,
                                       glyph_ranges());
      }
      if (font == nullptr) font = f;
    }
    // The family's factors come from its main face. A family with no usable face is left out of
    // the map.
    if (font) made[std::string(family)] = Built{font, main.size_factor, main.line_factor};
  }
  // On failure, the atlas holds only the toolkit's default font and the previous map stays
  // cleared.
  if (made.empty() || !atlas.Build()) {
    atlas.Clear();
    atlas.AddFontDefault();
    return false;
  }
  built() = std::move(made);
  return true;
}

ImFont* family_font(std::string_view family) {
  return lookup(family).font;
}

// The font is drawn at size × size_factor, and the height is size × line_factor. With size 14, a
// size_factor of 1.17 gives 16.38, and a line_factor of 1.2 gives a height of 16.8.
ImVec2 text_size(std::string_view family, std::string_view text, float size) {
  const Built b = lookup(family);
  ImFont* font = font_or_default(b);
  if (font == nullptr) return {0.0f, 0.0f};
  const ImVec2 s = font->CalcTextSizeA(size * b.size_factor, FLT_MAX, 0.0f, text.data(),
                                       text.data() + text.size());
  return {s.x, size * b.line_factor};
}

ImVec2 paint_text(ImDrawList* painter, std::string_view family, ImVec2 position, Align2 anchor,
                  std::string_view text, float size, ImU32 colour) {
  const Built b = lookup(family);
  ImFont* font = font_or_default(b);
  // The size is measured even without a painter, so callers can use the return value for layout.
  const ImVec2 s = text_size(family, text, size);
  if (painter == nullptr || font == nullptr) return s;
  const ImVec2 at{position.x - anchor_shift(anchor.x, s.x),
                  position.y - anchor_shift(anchor.y, s.y)};
  painter->AddText(font, size * b.size_factor, at, colour, text.data(), text.data() + text.size());
  return s;
}

void paint_medium(ImDrawList* painter, ImVec2 position, Align2 anchor, std::string_view text,
                  float size, ImU32 colour) {
  // The real medium family is used whenever the last build made it.
  if (family_font(kMedium)) {
    paint_text(painter, kMedium, position, anchor, text, size, colour);
    return;
  }
  paint_text(painter, kProportional, position, anchor, text, size, colour);
  if (painter == nullptr) return;
  // The toolkit snaps text to whole pixels, which would swallow the 0.45 pt: the second copy is
  // painted at the same place and its vertices moved.
  const int from = painter->VtxBuffer.Size;
  paint_text(painter, kProportional, position, anchor, text, size, colour);
  for (int i = from; i < painter->VtxBuffer.Size; ++i) painter->VtxBuffer[i].pos.x += 0.45f;
}

float width_medium(std::string_view text, float size) {
  if (family_font(kMedium)) return text_size(kMedium, text, size).x;
  // Adds 0.5 points for the shifted second copy painted by paint_medium.
  return text_size(kProportional, text, size).x + 0.5f;
}

}  // namespace tessary_ui
