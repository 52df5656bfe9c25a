#include "core/icon.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "base/text.h"
#include "core/icon_outline.h"
#include "fonts/embedded_fonts.h"

namespace ambervane_core::icon {
namespace {

// The icon's geometry lives in a 22 × 22 unit square around (11, 11).
constexpr double kUnits = 22.0;
constexpr double kMid = 11.0;
constexpr double kOuterRadius = 10.0;
constexpr double kInnerRadius = 7.2;
constexpr double kRingWidth = 2.0;
constexpr double kDefaultEm = 7.4;
constexpr double kDotRadius = 2.6;  // at the default em size
constexpr double kBaseline = 11.3;  // the centre of the text's ascender-to-descender box
constexpr FT_Fixed kMiterLimit = 4 << 16;

FT_Vector point(double x, double y) {
  return {outline::fixed(x), outline::fixed(y)};
}

// Where spans of coverage go: one colour at one opacity (0 to 255) over the pixmap.
struct Paint {
  Pixmap* pixmap;
  Rgb colour;
  unsigned alpha;
};

// Source-over of a colour with opacity alpha/255 and coverage/255 onto a premultiplied pixel.
// Each byte becomes round(src × w + dst × (1 − w)) with w = alpha × coverage / 255²; the exact
// quotient is never a half, so integer rounding is exact.
inline void blend(std::uint8_t* px, const Rgb& colour, unsigned alpha, unsigned coverage) {
  constexpr unsigned kFull = 255u * 255u;
  const unsigned w = alpha * coverage;
  const unsigned rest = kFull - w;
  for (int i = 0; i < 3; ++i) {
    px[i] = static_cast<std::uint8_t>((colour[i] * w + px[i] * rest + kFull / 2) / kFull);
  }
  px[3] = static_cast<std::uint8_t>((255u * w + px[3] * rest + kFull / 2) / kFull);
}

void paint_spans(int y, int count, const FT_Span* spans, void* user) {
  auto* paint = static_cast<Paint*>(user);
  Pixmap& pm = *paint->pixmap;
  if (y < 0 || static_cast<std::uint32_t>(y) >= pm.height) return;
  std::uint8_t* row = pm.data.data() + static_cast<std::size_t>(y) * pm.width * 4;
  for (int i = 0; i < count; ++i) {
    const FT_Span& span = spans[i];
    if (span.coverage == 0) continue;
    const long from = std::max<long>(span.x, 0);
    const long to = std::min<long>(static_cast<long>(span.x) + span.len, pm.width);
    for (long x = from; x < to; ++x) {
      blend(row + x * 4, paint->colour, paint->alpha, span.coverage);
    }
  }
}

// Fills an outline (non-zero winding) with anti-aliased coverage, composited by blend.
void fill(FT_Library lib, FT_Outline& outline, Paint& paint) {
  if (outline.n_points <= 0) return;
  FT_Raster_Params params{};
  params.source = &outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = paint_spans;
  params.user = &paint;
  params.clip_box = {0, 0, static_cast<FT_Pos>(paint.pixmap->width),
                     static_cast<FT_Pos>(paint.pixmap->height)};
  outline.flags &= ~FT_OUTLINE_EVEN_ODD_FILL;
  FT_Outline_Render(lib, &outline, &params);
}

// A stroker that lives for one drawing.
class Stroker {
 public:
  explicit Stroker(FT_Library lib) : lib_(lib) {
    if (FT_Stroker_New(lib, &stroker_) != 0) stroker_ = nullptr;
  }
  ~Stroker() {
    if (stroker_ != nullptr) FT_Stroker_Done(stroker_);
  }
  Stroker(const Stroker&) = delete;
  Stroker& operator=(const Stroker&) = delete;

  FT_Stroker get() const { return stroker_; }

  bool start(double width_px, FT_Stroker_LineCap cap) {
    if (stroker_ == nullptr) return false;
    const FT_Fixed radius = std::max<FT_Fixed>(outline::fixed(width_px / 2.0), 1);
    FT_Stroker_Set(stroker_, radius, cap, FT_STROKER_LINEJOIN_MITER, kMiterLimit);
    return true;
  }

  // Fills what the stroker holds and clears it.
  void finish(Paint& paint) {
    FT_UInt n_points = 0;
    FT_UInt n_contours = 0;
    if (FT_Stroker_GetCounts(stroker_, &n_points, &n_contours) != 0 || n_points == 0 ||
        n_points > static_cast<FT_UInt>(std::numeric_limits<short>::max()) ||
        n_contours > static_cast<FT_UInt>(std::numeric_limits<short>::max())) {
      FT_Stroker_Rewind(stroker_);
      return;
    }
    points_.resize(n_points);
    tags_.resize(n_points);
    contours_.resize(n_contours);
    FT_Outline outline{};
    outline.points = points_.data();
    outline.tags = tags_.data();
    outline.contours = contours_.data();
    FT_Stroker_Export(stroker_, &outline);
    FT_Stroker_Rewind(stroker_);
    fill(lib_, outline, paint);
  }

 private:
  FT_Library lib_;
  FT_Stroker stroker_ = nullptr;
  std::vector<FT_Vector> points_;
  std::vector<char> tags_;
  std::vector<short> contours_;
};

// The track: a closed circle stroked with butt caps.
void stroke_track(Stroker& st, double cx, double cy, double r, double width, Paint& paint) {
  if (!st.start(width, FT_STROKER_LINECAP_BUTT)) return;
  constexpr double kKappa = 0.5522847498307936;
  const double k = r * kKappa;
  FT_Vector start = point(cx + r, cy);
  FT_Stroker_BeginSubPath(st.get(), &start, 0);
  const double arcs[4][6] = {
      {cx + r, cy + k, cx + k, cy + r, cx, cy + r},
      {cx - k, cy + r, cx - r, cy + k, cx - r, cy},
      {cx - r, cy - k, cx - k, cy - r, cx, cy - r},
      {cx + k, cy - r, cx + r, cy - k, cx + r, cy},
  };
  for (const auto& a : arcs) {
    FT_Vector c1 = point(a[0], a[1]);
    FT_Vector c2 = point(a[2], a[3]);
    FT_Vector to = point(a[4], a[5]);
    FT_Stroker_CubicTo(st.get(), &c1, &c2, &to);
  }
  FT_Stroker_EndSubPath(st.get());
  st.finish(paint);
}

// The fill: a polyline of at most one degree per step from twelve o'clock clockwise, closed
// into a loop at 100 or more, with round caps and miter joins. Its stroke outline is built
// directly (the area FreeType's stroker gives for it, without that stroker's fixed-point
// trigonometry at every one of up to 360 segments, which would dominate the drawing time).
void stroke_fill(FT_Library lib, double s, double r, double value, Paint& paint) {
  if (std::isnan(value)) return;
  const double v = std::clamp(value, 0.0, 100.0);
  if (v <= 0.0) return;
  const double sweep = v / 100.0 * 360.0;
  const auto n = static_cast<int>(std::max(std::ceil(sweep), 1.0));
  outline::Path path;
  outline::arc_stroke(path, kMid * s, kMid * s, r * s, kRingWidth / 2.0 * s, sweep, n, v >= 100.0);
  FT_Outline o = path.view();
  fill(lib, o, paint);
}

// FreeType library and the embedded bold face, both for one drawing.
class Face {
 public:
  Face() {
    if (FT_Init_FreeType(&lib_) != 0) {
      lib_ = nullptr;
      return;
    }
    const auto bytes = fonts::bold();
    if (FT_New_Memory_Face(lib_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_) !=
        0) {
      face_ = nullptr;
    }
  }
  ~Face() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (lib_ != nullptr) FT_Done_FreeType(lib_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  FT_Library lib() const { return lib_; }
  FT_Face face() const { return face_; }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// Lays out one line of text centred on the icon and composites each glyph's coverage.
void draw_text(FT_Library lib, FT_Face face, std::string_view utf8, double em, double s,
               const Rgb& colour, Pixmap& pm) {
  if (face == nullptr || face->units_per_EM == 0) return;
  const double unit = em * s / face->units_per_EM;

  struct Placed {
    FT_UInt glyph;
    double x;
  };
  std::vector<Placed> placed;
  double caret = 0.0;
  FT_UInt previous = 0;
  bool first = true;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    std::size_t len = 1;
    if (!ambervane_base::text::decode_utf8(utf8, i, cp, len)) {
      cp = 0xFFFD;
      len = 1;
    }
    i += len;
    const FT_UInt glyph = FT_Get_Char_Index(face, cp);
    if (!first && FT_HAS_KERNING(face)) {
      FT_Vector kern{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &kern) == 0) {
        caret += static_cast<double>(kern.x) * unit;
      }
    }
    placed.push_back({glyph, caret});
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) == 0) {
      caret += static_cast<double>(face->glyph->metrics.horiAdvance) * unit;
    }
    previous = glyph;
    first = false;
  }

  const double start = kMid * s - caret / 2.0;
  const double baseline =
      kBaseline * s + static_cast<double>(face->ascender + face->descender) / 2.0 * unit;

  Paint paint{&pm, colour, 255};
  std::vector<FT_Vector> points;
  for (const Placed& p : placed) {
    if (FT_Load_Glyph(face, p.glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points <= 0) continue;
    const double x0 = start + p.x;
    // The glyph's own outline with its points scaled, placed and turned y-down.
    FT_Outline o = slot->outline;
    points.resize(static_cast<std::size_t>(o.n_points));
    for (std::size_t i = 0; i < points.size(); ++i) {
      points[i] = point(x0 + static_cast<double>(o.points[i].x) * unit,
                        baseline - static_cast<double>(o.points[i].y) * unit);
    }
    o.points = points.data();
    fill(lib, o, paint);
  }
}

constexpr std::string_view kEnDash = "\xE2\x80\x93";

// The track opacity as a whole number of 255ths: limited to 0 to 1, times 255, rounded.
unsigned track_opacity(float alpha) {
  const double a = std::isnan(alpha) ? 0.0 : std::clamp(static_cast<double>(alpha), 0.0, 1.0);
  return static_cast<unsigned>(std::clamp(std::lround(a * 255.0), 0L, 255L));
}

std::string rgb_text(const Rgb& c) {
  return "[" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
         "]";
}

// The encoder's output: a buffer sized up front, so the write callback never allocates.
struct Sink {
  std::uint8_t* data;
  std::size_t capacity;
  std::size_t size;
};

void sink_write(png_structp png, png_bytep bytes, png_size_t n) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  if (n > sink->capacity - sink->size) png_error(png, "output buffer full");
  std::memcpy(sink->data + sink->size, bytes, n);
  sink->size += n;
}

void sink_flush(png_structp) {}

void quiet_warning(png_structp, png_const_charp) {}

// Writes straight RGBA rows as a PNG into the sink; false on any libpng error. Nothing with a
// destructor lives in this frame, since an error returns here through longjmp.
bool write_png(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, Sink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, sink_write, sink_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Stored deflate blocks with the smallest state: the image is a few kilobytes that are decoded
  // at once, so compressing them would only cost time (most of the encoding's).
  png_set_compression_level(png, 0);
  png_set_compression_mem_level(png, 1);
  png_set_compression_window_bits(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + y * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::vector<std::uint8_t> encode_png(const Pixmap& pm) {
  if (pm.data.empty() || pm.width == 0 || pm.height == 0) return {};
  std::vector<std::uint8_t> straight(pm.data.size());
  for (std::size_t i = 0; i < pm.data.size(); i += 4) {
    const unsigned a = pm.data[i + 3];
    if (a == 255) {
      std::memcpy(&straight[i], &pm.data[i], 4);
      continue;
    }
    if (a == 0) continue;  // already zero
    for (std::size_t c = 0; c < 3; ++c) {
      straight[i + c] =
          static_cast<std::uint8_t>(std::min(255u, (pm.data[i + c] * 255u + a / 2) / a));
    }
    straight[i + 3] = static_cast<std::uint8_t>(a);
  }
  // Deflate's conservative bound for a small state, a filter byte per row, twelve bytes per
  // chunk of at least 8 KiB, and the header and end chunks.
  const std::size_t raw = straight.size() + pm.height;
  const std::size_t bound = raw + raw / 8 + raw / 64 + (raw / 8192 + 1) * 12 + 1024;
  std::vector<std::uint8_t> out(bound);
  Sink sink{out.data(), out.size(), 0};
  if (!write_png(straight.data(), pm.width, pm.height, &sink)) return {};
  out.resize(sink.size);
  return out;
}

}  // namespace

Pixmap render_with(const Icon& icon, const Look& look, std::uint32_t size) {
  Pixmap pm;
  const std::uint32_t side = std::max<std::uint32_t>(size, 1);
  // side² fits 64 bits; more than 2⁶¹ bytes is never allocated.
  const std::uint64_t pixels = std::uint64_t{side} * side;
  if (pixels > std::numeric_limits<std::size_t>::max() / 8) return pm;
  const std::uint64_t bytes = pixels * 4;
  try {
    pm.data.assign(static_cast<std::size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    return pm;
  }
  pm.width = side;
  pm.height = side;

  Face ft;
  if (ft.lib() == nullptr) return pm;
  const double s = side / kUnits;

  const bool grey = icon.mark.kind == Mark::Kind::Stale || icon.mark.kind == Mark::Kind::NoAccess;
  const bool empty = icon.mark.kind == Mark::Kind::NoAccess;
  const unsigned track = track_opacity(look.track_alpha);

  struct Ring {
    double radius;
    double value;
    Rgb colour;
  };
  std::vector<Ring> rings;
  rings.push_back({kOuterRadius, empty ? 0.0 : icon.week, grey ? kGrey : icon.palette.week});
  if (icon.session) {
    rings.push_back(
        {kInnerRadius, empty ? 0.0 : *icon.session, grey ? kGrey : icon.palette.session});
  }

  Stroker st(ft.lib());
  for (const Ring& ring : rings) {
    Paint track_paint{&pm, ring.colour, track};
    stroke_track(st, kMid * s, kMid * s, ring.radius * s, kRingWidth * s, track_paint);
    Paint fill_paint{&pm, ring.colour, 255};
    stroke_fill(ft.lib(), s, ring.radius, ring.value, fill_paint);
  }

  const double em = look.centre ? static_cast<double>(*look.centre) : kDefaultEm;
  if (!std::isfinite(em) || em <= 0.0) return pm;

  auto disc = [&](const Rgb& colour) {
    outline::Path dot;
    outline::circle(dot, kMid * s, kMid * s, em * kDotRadius / kDefaultEm * s);
    FT_Outline o = dot.view();
    Paint paint{&pm, colour, 255};
    fill(ft.lib(), o, paint);
  };

  switch (icon.mark.kind) {
    case Mark::Kind::FreshDay:
      disc(kGreen);
      break;
    case Mark::Kind::WeekUsed:
      disc(kRed);
      break;
    case Mark::Kind::Blank:
      break;
    case Mark::Kind::Number: {
      const budget::Centre c = icon.mark.centre;
      const Rgb colour = c.kind == budget::Centre::Kind::Over ? kRed
                         : c.n < 90                           ? look.ink
                                                              : look.accent;
      draw_text(ft.lib(), ft.face(), c.text(), em, s, colour, pm);
      break;
    }
    case Mark::Kind::Stale:
      draw_text(ft.lib(), ft.face(), kEnDash, em, s, kGrey, pm);
      break;
    case Mark::Kind::NoAccess:
      draw_text(ft.lib(), ft.face(), "!", em, s, kOrange, pm);
      break;
  }
  return pm;
}

std::vector<std::uint8_t> png(const Icon& icon, bool dark, std::uint32_t scale) {
  const std::uint64_t side = std::uint64_t{std::max<std::uint32_t>(scale, 1)} * 22;
  if (side > std::numeric_limits<std::uint32_t>::max()) return {};
  try {
    const Pixmap pm =
        render_with(icon, dark ? Look::dark() : Look::light(), static_cast<std::uint32_t>(side));
    return encode_png(pm);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string debug(const Mark& mark) {
  switch (mark.kind) {
    case Mark::Kind::Number: {
      const char* kind = mark.centre.kind == budget::Centre::Kind::Over ? "Over" : "Normal";
      return std::string("Number(") + kind + "(" + mark.centre.text() + "))";
    }
    case Mark::Kind::Stale:
      return "Stale";
    case Mark::Kind::NoAccess:
      return "NoAccess";
    case Mark::Kind::WeekUsed:
      return "WeekUsed";
    case Mark::Kind::FreshDay:
      return "FreshDay";
    case Mark::Kind::Blank:
      return "Blank";
  }
  return "Blank";
}

std::string debug(const Palette& palette) {
  return "Palette { week: " + rgb_text(palette.week) + ", session: " + rgb_text(palette.session) +
         " }";
}

std::string debug(const Icon& icon) {
  return "Icon { week: " + ambervane_base::text::float_text(icon.week) +
         ", session: " + ambervane_base::text::debug(icon.session) + ", mark: " + debug(icon.mark) +
         ", palette: " + debug(icon.palette) + " }";
}

}  // namespace ambervane_core::icon
