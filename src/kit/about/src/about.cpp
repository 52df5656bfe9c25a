/*
 * Builds the About window with Dear ImGui: a centred picture, name and version, then credits, a
 * website link and word-wrapped notes, returning the height it took. The picture is decoded once
 * per toolkit context and PNG buffer, shrunk to the pixels a 64-point image needs, uploaded as a
 * GL texture and cached until that context shuts down. The window options use a height estimated
 * from the text before any drawing, and the window icon is the same picture reduced to 128 pixels.
 * When the system face is missing from the font definitions, this frame draws with the
 * proportional font and the extended definitions are handed back for the next frame.
 */
#include "about/about.h"

#include <GL/gl.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "about/link.h"
#include "about/png.h"
#include "about/system_font.h"
#include "i18n/global.h"
#include "links/plugin.h"
#include "ui/fonts.h"

namespace tessary_about {

namespace {

// Sizes in points: the picture's side, the name's font size, the size of all other text, and the
// vertical spacing between items.
constexpr float kPicture = 64.0f;
constexpr float kNameSize = 15.0f;
constexpr float kSmallSize = 11.0f;
constexpr float kSpacing = 10.0f;
// Side of the window icon made from the picture (a 1024² icon would be a 4 MiB window property).
constexpr int kWindowIconSide = 128;
// Characters per line of a note in the estimate.
constexpr std::size_t kNoteLine = 52;

// Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
std::size_t characters(std::string_view text) {
  // For example "é" is two bytes, 0xC3 0xA9; only the first is not 10xxxxxx, so it counts as one
  // character.
  std::size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The picture's texture in one toolkit context: made on first use, or the fact that it could not
// be, so a failed decoding is not retried.
struct Picture {
  // The GL name of the uploaded texture, or 0 when none was made.
  GLuint texture = 0;
  // Set on the first lookup, so a failed decoding or upload is not attempted again.
  bool tried = false;
};

using PictureKey = std::pair<const ImGuiContext*, const void*>;

// GUI thread only; entries of a context are dropped when its window shuts down.
std::map<PictureKey, Picture>& pictures() {
  // Allocated on the first call and reached only through this reference.
  static auto* m = new std::map<PictureKey, Picture>();
  return *m;
}

// Deletes each texture made in the given context and erases its entries; erase returns the next
// iterator, so the loop stays valid while removing.
void drop_pictures(const ImGuiContext* context) {
  auto& m = pictures();
  for (auto it = m.begin(); it != m.end();) {
    if (it->first.first == context) {
      if (it->second.texture != 0) glDeleteTextures(1, &it->second.texture);
      it = m.erase(it);
    } else {
      ++it;
    }
  }
}

GLuint upload(const tessary_ui::Pixels& px) {
  return tessary_ui::upload_texture(px.rgba.data(), px.width, px.height);
}

// The picture's texture for this context, or 0 (no picture, a failed decoding, or no renderer).
GLuint picture_texture(const AboutInfo& info, float pixels_per_point) {
  if (!info.icon || info.icon->kind != AboutIcon::Kind::Png) return 0;
  const ImGuiContext* context = ImGui::GetCurrentContext();
  // The key pairs the context with the PNG buffer's address, so a different buffer gets its own
  // entry; operator[] creates an untried entry on first use.
  Picture& p = pictures()[{context, info.icon->png.data()}];
  if (p.tried) return p.texture;
  p.tried = true;
  // The context's entries (and textures) go with its window.
  tessary_ui::at_shutdown([context] { drop_pictures(context); });
  // Without the toolkit's renderer (a window-less context) there is nothing to upload to.
  if (ImGui::GetIO().BackendRendererName == nullptr) return 0;
  std::optional<tessary_ui::Pixels> px = decode_png(info.icon->png);
  if (!px) return 0;
  // Shown at 64 points: a copy reduced to about the pixels that need is what gets uploaded, so
  // the full picture is freed at once and the sampler never skips pixels.
  const int side = std::max(1, static_cast<int>(std::ceil(kPicture * pixels_per_point)));
  p.texture = upload(reduced(*px, side));
  return p.texture;
}

// Greedy line breaks at blanks so that no line is wider than `width` (a single long word keeps
// its own line).
std::vector<std::string> wrapped(std::string_view family, std::string_view text, float size,
                                 float width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  // The `<=` lets the last word, the one after the final blank, take its turn; an empty text
  // yields one empty line.
  while (i <= text.size()) {
    // find gives npos when no blank is left, and the min turns that into the end of the text.
    const std::size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
    std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
    // A line breaks only when it already holds words, so a single word wider than `width` stays on
    // a line of its own.
    if (!line.empty() && tessary_ui::text_size(family, candidate, size).x > width) {
      lines.push_back(std::move(line));
      line = std::string(word);
    } else {
      line = std::move(candidate);
    }
    // Steps past the blank; after the last word this goes past size() and ends the loop.
    i = end + 1;
  }
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace

// Returns a copy with only the icon replaced, leaving this object as it was.
AboutInfo AboutInfo::icon_png(std::span<const std::uint8_t> png) const {
  AboutInfo out = *this;
  out.icon = AboutIcon::from_png(png);
  return out;
}

std::string title(const AboutInfo& info) {
  return tessary_i18n::global::translate("About %@", {info.name});
}

float estimate_height(const AboutInfo& info) {
  // The fixed part covers the picture, name, version and credits; a website adds 36 instead of 18.
  // Each note adds 10 plus 16 per estimated line of 52 characters, at least one: a 120-character
  // note counts 3 lines, so 58.
  float h = 182.0f;
  h += info.website ? 36.0f : 18.0f;
  for (const std::string& note : info.notes) {
    const std::size_t lines =
        std::max<std::size_t>(1, (characters(note) + kNoteLine - 1) / kNoteLine);
    h += 10.0f + 16.0f * static_cast<float>(lines);
  }
  return h;
}

// Drops everything up to and including the first "://" and every trailing slash, so the link shows
// the host and path alone.
std::string website_text(std::string_view address) {
  std::string_view shown = address;
  if (const std::size_t at = shown.find("://"); at != std::string_view::npos) {
    shown.remove_prefix(at + 3);
  }
  while (!shown.empty() && shown.back() == '/') shown.remove_suffix(1);
  return std::string(shown);
}

// No author means no credits line; a contact adds a separator to the text and a mailto link after
// it.
std::optional<Credits> credits(const AboutInfo& info) {
  if (info.author.empty()) return std::nullopt;
  Credits c;
  c.text = tessary_i18n::global::translate("Developed by %@", {info.author});
  if (!info.contact.empty()) {
    c.text += " · ";
    c.link_text = info.contact;
    c.link_url = "mailto:" + info.contact;
  }
  return c;
}

// Box-filters the picture by a whole factor so its longer side fits max_side. The input is
// returned as it is when max_side is below 1, when it already fits, or when the buffer does not
// hold width × height × 4 bytes.
tessary_ui::Pixels reduced(const tessary_ui::Pixels& px, int max_side) {
  const int side = std::max(px.width, px.height);
  if (max_side < 1 || side <= max_side ||
      px.rgba.size() != static_cast<std::size_t>(px.width) * px.height * 4) {
    return px;
  }
  // The factor is rounded up: 1024 with 128 gives 8 and a 128-pixel side, 130 with 128 gives 2 and
  // 65.
  const int f = (side + max_side - 1) / max_side;
  tessary_ui::Pixels out;
  out.width = std::max(1, px.width / f);
  // Rounding down drops trailing rows and columns that do not fill a block; the floor of 1 keeps a
  // very thin picture at one pixel, whose blocks are then cut short by the bounds checks below.
  out.height = std::max(1, px.height / f);
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      std::uint64_t sum[4] = {0, 0, 0, 0};
      int n = 0;
      for (int dy = 0; dy < f && y * f + dy < px.height; ++dy) {
        for (int dx = 0; dx < f && x * f + dx < px.width; ++dx) {
          const std::uint8_t* s =
              &px.rgba[(static_cast<std::size_t>(y * f + dy) * px.width + (x * f + dx)) * 4];
          // Colours are weighted by alpha, so transparent pixels do not pull the average towards
          // their colour.
          for (int c = 0; c < 3; ++c) sum[c] += static_cast<std::uint64_t>(s[c]) * s[3];
          sum[3] += s[3];
          ++n;
        }
      }
      std::uint8_t* d = &out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        // A block with no coverage gets black; otherwise the weighted mean is rounded to nearest.
        d[c] = static_cast<std::uint8_t>(sum[3] == 0 ? 0 : (sum[c] + sum[3] / 2) / sum[3]);
      }
      // Alpha is the plain mean over the n pixels the block actually covered.
      d[3] = static_cast<std::uint8_t>((sum[3] + static_cast<std::uint64_t>(n) / 2) /
                                       static_cast<std::uint64_t>(n));
    }
  }
  return out;
}

// A fixed-size window that cannot be resized, minimised or maximised. A given icon wins; otherwise
// the PNG picture, when it decodes, is reduced to 128 pixels.
tessary_ui::WindowOptions builder(const AboutInfo& info, std::optional<tessary_ui::Pixels> icon,
                                  std::optional<std::pair<float, float>> position) {
  tessary_ui::WindowOptions o;
  o.title = title(info);
  o.width = kWidth;
  o.height = estimate_height(info);
  o.resizable = false;
  o.minimize = false;
  o.maximize = false;
  o.position = position;
  if (icon) {
    o.icon = std::move(icon);
  } else if (info.icon && info.icon->kind == AboutIcon::Kind::Png) {
    if (auto px = decode_png(info.icon->png)) o.icon = reduced(*px, kWindowIconSide);
  }
  return o;
}

// Colours for text, secondary text and links, then a fourth that equals the panel fill of the same
// look.
Palette palette(bool dark) {
  if (dark) {
    return {IM_COL32(235, 235, 240, 255), IM_COL32(152, 152, 157, 255), IM_COL32(65, 156, 255, 255),
            IM_COL32(30, 30, 30, 255)};
  }
  return {IM_COL32(29, 29, 31, 255), IM_COL32(134, 134, 139, 255), IM_COL32(0, 102, 204, 255),
          IM_COL32(255, 255, 255, 255)};
}

bool dark_visuals() {
  if (ImGui::GetCurrentContext() == nullptr) return false;
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  // Rec. 709 luminance of the window background; below a half counts as dark, and without a
  // context the look is light.
  return 0.2126f * bg.x + 0.7152f * bg.y + 0.0722f * bg.z < 0.5f;
}

PanelFrame panel_frame(bool dark) {
  PanelFrame f;
  f.fill = dark ? IM_COL32(30, 30, 30, 255) : IM_COL32(255, 255, 255, 255);
  return f;
}

PanelFrame panel_frame() {
  return panel_frame(dark_visuals());
}

// Returns nothing when the family is already defined or the system offers no font; otherwise a
// copy with the family added, falling back to the built-in face for characters the system face
// lacks.
std::optional<tessary_ui::FontDefinitions> with_system_face(
    const tessary_ui::FontDefinitions& fonts) {
  if (fonts.has_family(kFamily)) return std::nullopt;
  font_file::Bytes bytes = system_font();
  if (!bytes) return std::nullopt;
  tessary_ui::FontDefinitions out = fonts;
  out.font_data[std::string(kFamily)] = tessary_ui::FontData{std::move(bytes), 0, false};
  std::vector<std::string> faces{std::string(kFamily)};
  if (out.font_data.count(tessary_ui::kBuiltinFace) != 0) {
    faces.emplace_back(tessary_ui::kBuiltinFace);  // for characters the face lacks
  }
  out.families[std::string(kFamily)] = std::move(faces);
  return out;
}

// Wraps the toolkit context in a Window whose font setter stores the new definitions and asks for
// a repaint, so the next frame picks the face up.
float ui(const tessary_ui::Context& context, const AboutInfo& info) {
  const Window window{context.plugins(), context.output(), context.fonts(),
                      [context](tessary_ui::FontDefinitions fonts) {
                        context.set_fonts(std::move(fonts));
                        context.request_repaint();
                      },
                      context.pixels_per_point()};
  return ui(window, info);
}

float ui(const Window& window, const AboutInfo& info) {
  // Called on every frame this is drawn.
  tessary_links::install(window.plugins);
  const Palette p = palette(dark_visuals());

  // The proportional font is used until a frame finds the system family already defined.
  std::string_view family = tessary_ui::kProportional;
  if (window.fonts.has_family(kFamily)) {
    family = kFamily;
  } else if (std::optional<tessary_ui::FontDefinitions> fonts = with_system_face(window.fonts)) {
    // The atlas cannot change inside a frame: the face comes with the next one.
    if (window.set_fonts) window.set_fonts(std::move(*fonts));
  }

  const GLuint texture = picture_texture(info, window.pixels_per_point);

  // Only the vertical item spacing changes; it is popped after EndGroup, so the measured height
  // includes it.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kSpacing));
  ImGui::BeginGroup();
  // Captured before any item, so every line is placed and centred against the same left edge and
  // width.
  const float left = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  const auto centred = [&](float width) {
    ImGui::SetCursorPosX(left + std::max(0.0f, (avail - width) * 0.5f));
  };

  if (texture != 0) {
    centred(kPicture);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)),
                 ImVec2(kPicture, kPicture));
  }
  centred(tessary_ui::text_size(family, info.name, kNameSize).x);
  text_item(family, info.name, kNameSize, p.text);
  const std::string version = tessary_i18n::global::translate("Version %@", {info.version});
  centred(tessary_ui::text_size(family, version, kSmallSize).x);
  text_item(family, version, kSmallSize, p.secondary);

  ImGui::Dummy(ImVec2(0.0f, 6.0f));

  if (const std::optional<Credits> c = credits(info)) {
    ImGui::SetCursorPosX(left);
    text_item(family, c->text, kSmallSize, p.text);
    if (c->link_text && c->link_url) {
      // Zero spacing puts the contact link right after the separator in the credits text.
      ImGui::SameLine(0.0f, 0.0f);
      hyperlink(window.output, family, *c->link_text, *c->link_url, kSmallSize, p.link);
    }
  }
  // An empty website string shows nothing, although estimate_height still counted its line.
  if (info.website && !info.website->empty()) {
    ImGui::SetCursorPosX(left);
    hyperlink(window.output, family, website_text(*info.website), *info.website, kSmallSize,
              p.link);
  }
  for (const std::string& note : info.notes) {
    // Notes wrap at the width available to the group, using the same family and size they are
    // drawn with.
    for (const std::string& line : wrapped(family, note, kSmallSize, avail)) {
      ImGui::SetCursorPosX(left);
      text_item(family, line, kSmallSize, p.text);
    }
  }
  ImGui::EndGroup();
  // After EndGroup the last item is the group itself, so this is the height of everything drawn
  // above.
  const float height = ImGui::GetItemRectSize().y;
  ImGui::PopStyleVar();
  return height;
}

}  // namespace tessary_about
