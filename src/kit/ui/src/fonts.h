// The kit's fonts: the embedded Ubuntu faces, the readable system faces, the proportional and
// medium families, and the medium text style that still works before the fonts are in place.
#pragma once

#include <imgui.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary_ui {

class Context;

inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";
inline constexpr std::string_view kMedium = "tessary-medium";

// One font file's bytes and the face to use; `builtin` is the toolkit's own built-in face (no
// bytes).
struct FontData {
  std::shared_ptr<const std::vector<unsigned char>> bytes;
  int index = 0;
  bool builtin = false;
};

// Font data by key, and families as ordered lists of keys (the first key is the main face, the
// others fill in missing characters).
struct FontDefinitions {
  std::map<std::string, FontData, std::less<>> font_data;
  std::map<std::string, std::vector<std::string>, std::less<>> families;

  // The toolkit's defaults: its built-in face for the proportional and monospace families.
  static FontDefinitions defaults();
  bool has_family(std::string_view name) const { return families.find(name) != families.end(); }
};

// The bytes of a whole font file, shared by the faces built from it.
using FontBytes = std::shared_ptr<const std::vector<unsigned char>>;

// The bytes of a whole regular font file; null when it cannot be read or is over 64 MiB.
FontBytes read_font_file(const std::string& path);

// Key of the toolkit's built-in face in the defaults.
inline constexpr std::string_view kBuiltinFace = "toolkit-default";

// The system font files tried after the embedded faces, with their keys in this order.
struct SystemFont {
  std::string key;
  std::string path;
};
std::vector<SystemFont> system_fonts();

// The definitions install_fonts sets: the defaults plus the embedded faces and the readable
// files among `system` (an unreadable file is skipped, its key not added).
FontDefinitions kit_fonts(const std::vector<SystemFont>& system);

// Sets kit_fonts(system_fonts()) on the context (effective from the next frame).
void install_fonts(const Context& context);

// "tessary-medium" when the context's fonts in effect have it.
std::optional<std::string> medium_family(const Context& context);

// Horizontal and vertical anchoring of a text at its position.
enum class Align : std::uint8_t { Min, Center, Max };
struct Align2 {
  Align x = Align::Min;
  Align y = Align::Min;
};

// The toolkit font built for a family in the running window, or nullptr (GUI thread only).
ImFont* family_font(std::string_view family);

// Paints medium-weight text at `size` points anchored at `position`. Without the medium family
// the proportional text is painted twice, 0.45 pt apart (a faux medium).
void paint_medium(ImDrawList* painter, ImVec2 position, Align2 anchor, std::string_view text,
                  float size, ImU32 colour);

// The width medium text takes on one line (the proportional width plus 0.5 without the family).
float width_medium(std::string_view text, float size);

// Paints `text` in the proportional family anchored at `position`; returns its size.
ImVec2 paint_text(ImDrawList* painter, std::string_view family, ImVec2 position, Align2 anchor,
                  std::string_view text, float size, ImU32 colour);
// The size `text` takes on one line in `family` at `size`.
ImVec2 text_size(std::string_view family, std::string_view text, float size);

}  // namespace tessary_ui
