/*
 * Turns bytes into unpadded base64url. Each full group of three bytes gives four characters, and a
 * tail of one or two bytes is packed into the high bits of a 24-bit value and gives two or three
 * characters. The string_view overload reads the characters as bytes and reuses the span version.
 */
#include "account/b64.h"

namespace tessary_account::b64 {

std::string url_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The extra 3 covers the at most three tail characters: 5 bytes reserve 7 and use exactly 7.
  out.reserve((bytes.size() / 3) * 4 + 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 1) {
    // Example: the single byte 0xFF gives v = 0xFF0000, so the indexes are 63 and (0xFF0 & 63) =
    // 48, which is "_w".
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (left == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string url_encode(std::string_view bytes) {
  return url_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tessary_account::b64
