/*
 * Decodes PNG bytes with libpng into RGBA pixels. decode_png checks the signature, then decode
 * reads from the byte span through read_bytes. It asks libpng to expand palettes, low depths and
 * transparency, to cut 16-bit samples to 8, and then validates the resulting shape. decode_png
 * then widens grey, grey-with-alpha and RGB samples to four bytes per pixel. Any libpng error
 * longjmps back into decode, which leaves r->ok false.
 */
#include "about/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace tessary_about {

namespace {

// Everything the decoder changes after setjmp lives here, behind a pointer set before it, so a
// jump back leaves no local in an unknown state.
struct Reader {
  std::span<const std::uint8_t> input;
  std::size_t at = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> samples;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;
  int colour_type = 0;
  bool ok = false;

  // Frees whichever of the read and info structs were created, whether decoding finished or jumped
  // out.
  ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // A read past the end raises a libpng error, which reaches on_error and jumps back, so a
  // truncated file yields no pixels.
  if (length > r->input.size() - r->at) png_error(png, "truncated");
  std::memcpy(out, r->input.data() + r->at, length);
  r->at += length;
}

void on_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Decodes into r: samples of `channels` 8-bit values per pixel, r.ok on success.
void decode(Reader* r) {
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, on_error, on_warning);
  if (!r->png) return;
  r->info = png_create_info_struct(r->png);
  if (!r->info) return;
  // Every later libpng error lands here and returns with ok still false.
  if (setjmp(png_jmpbuf(r->png))) return;
  // Makes png_read_info fail on a header wider or taller than kMaxSide, before any sample buffer
  // is sized.
  png_set_user_limits(r->png, kMaxSide, kMaxSide);
  png_set_read_fn(r->png, r, read_bytes);
  png_read_info(r->png, r->info);
  png_set_palette_to_rgb(r->png);
  png_set_expand_gray_1_2_4_to_8(r->png);
  if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r->png);
  png_set_strip_16(r->png);
  png_set_interlace_handling(r->png);
  // Applies the transformations to info, so the width, channels and row bytes read next describe
  // the expanded samples.
  png_read_update_info(r->png, r->info);
  r->width = png_get_image_width(r->png, r->info);
  r->height = png_get_image_height(r->png, r->info);
  r->channels = png_get_channels(r->png, r->info);
  r->colour_type = png_get_color_type(r->png, r->info);
  const png_size_t row_bytes = png_get_rowbytes(r->png, r->info);
  // After the transformations each row must be exactly width × channels bytes of 8-bit samples;
  // anything else is refused instead of read.
  if (r->width == 0 || r->height == 0 || r->width > kMaxSide || r->height > kMaxSide ||
      png_get_bit_depth(r->png, r->info) != 8 || r->channels < 1 || r->channels > 4 ||
      row_bytes != static_cast<png_size_t>(r->width) * r->channels) {
    return;
  }
  r->samples.resize(row_bytes * r->height);
  r->rows.resize(r->height);
  for (png_uint_32 y = 0; y < r->height; ++y) r->rows[y] = r->samples.data() + y * row_bytes;
  png_read_image(r->png, r->rows.data());
  png_read_end(r->png, nullptr);
  r->ok = true;
}

}  // namespace

std::optional<tessary_ui::Pixels> decode_png(std::span<const std::uint8_t> png) {
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return std::nullopt;
  auto r = std::make_unique<Reader>();
  r->input = png;
  decode(r.get());
  if (!r->ok) return std::nullopt;

  tessary_ui::Pixels out;
  out.width = static_cast<int>(r->width);
  out.height = static_cast<int>(r->height);
  const std::size_t pixels = static_cast<std::size_t>(r->width) * r->height;
  const std::uint8_t* s = r->samples.data();
  switch (r->colour_type) {
    case PNG_COLOR_TYPE_GRAY:
      out.rgba.resize(pixels * 4);
      for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* d = &out.rgba[i * 4];
        d[0] = d[1] = d[2] = s[i];
        d[3] = 255;
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      out.rgba.resize(pixels * 4);
      for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* d = &out.rgba[i * 4];
        d[0] = d[1] = d[2] = s[i * 2];
        d[3] = s[i * 2 + 1];
      }
      break;
    case PNG_COLOR_TYPE_RGB:
      out.rgba.resize(pixels * 4);
      for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* d = &out.rgba[i * 4];
        d[0] = s[i * 3];
        d[1] = s[i * 3 + 1];
        d[2] = s[i * 3 + 2];
        d[3] = 255;
      }
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      // RGBA samples already have the output layout, so the buffer is moved rather than converted.
      out.rgba = std::move(r->samples);
      break;
    default:  // still indexed
      return std::nullopt;
  }
  return out;
}

}  // namespace tessary_about
