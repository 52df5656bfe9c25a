/*
 * Byte-level text helpers: a float formatter built on std::to_chars, a small UTF-8 decoder and
 * encoder shared by debug quoting, trimming, upper-casing and repair, and ICU calls for white
 * space and case mapping. decode_utf8 is the single validity test. quoted, trim and upper_first
 * fall back to byte-wise handling when it fails, while valid_utf8 replaces the failing run, whose
 * length ill_formed_part measures.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ambervane_base::text {

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The shortest digits that read back to v, laid out as our files have always held them:
  // plain decimals with ".0" on whole numbers while the point falls within 16 digits
  // ("1000000.0", "0.0001"), otherwise an exponent without "+" or padding ("1e16", "1.5e-7").
  char buf[64];
  // Scientific form with no precision gives the shortest digits that read back to v, for example
  // "1.23456789e+05" for 123456.789; the mantissa digits and the exponent are then laid out again
  // below.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  std::string out;
  if (mantissa.starts_with('-')) {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  const std::string_view exp_text = sci.substr(e + 1);
  int exponent = 0;
  // from_chars accepts a '-' but not a '+', so a leading plus is skipped first.
  std::from_chars(exp_text.data() + (exp_text.starts_with('+') ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);
  const auto length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const int zeros = point - length;
  // The layout is chosen by where the point falls. 1e15 has digits "1", point 16 and zeros 15, so
  // it prints as "1000000000000000.0". 123456.789 has point 6 and is split inside its digits.
  // 0.0001 has point -3 and gets "0." plus three zeros. 1e16 (point 17) and 1e-6 (point -5) take
  // the exponent form.
  if (zeros >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(zeros), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

bool read_digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
  // from is checked first so that size - from cannot wrap, and the test avoids computing from +
  // count.
  if (from > s.size() || count > s.size() - from) return false;
  int v = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

bool decode_utf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len) {
  // Requires i < s.size(). A lead byte from 0x80 to 0xBF or from 0xF8 to 0xFF fails the checks
  // below at once.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
    return true;
  }
  std::size_t n = 0;
  char32_t v = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    v = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    v = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    v = b0 & 0x07;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    v = (v << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin rejects overlong forms: C0 AF decodes to 0x2F, below 0x80, and fails. Surrogates and
  // values past U+10FFFF fail too.
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  cp = v;
  len = n;
  return true;
}

// Expects a valid scalar value; the ranges mirror the sequence lengths decode_utf8 accepts.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view short_escape(char32_t cp) {
  switch (cp) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  char buf[16];
  // Each undecodable byte is escaped on its own and the scan moves on by one byte, so "\xFF\xFE"
  // gives two \x{..} escapes.
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = 0;
    if (!decode_utf8(s, i, cp, len)) {
      std::snprintf(buf, sizeof buf, "\\x{%02x}", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    if (const std::string_view e = short_escape(cp); !e.empty()) {
      out += e;
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 ||
               cp == 0x2029) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string some(std::string_view inner) {
  std::string out = "Some(";
  out += inner;
  out += ')';
  return out;
}

std::string debug(const std::optional<std::int64_t>& v) {
  return v ? some(std::to_string(*v)) : std::string(kNone);
}
std::string debug(const std::optional<std::string>& v) {
  return v ? some(text::quoted(*v)) : std::string(kNone);
}
std::string debug(const std::optional<double>& v) {
  return v ? some(float_text(*v)) : std::string(kNone);
}

bool is_white_space(char32_t cp) {
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp = 0;
    std::size_t len = 0;
    // Stops at the first byte that is invalid or not white space, so invalid bytes are kept like
    // ordinary characters.
    if (!decode_utf8(s, start, cp, len) || !u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back over continuation bytes to the start of the last code point.
    std::size_t begin = end - 1;
    // At most three continuation bytes are stepped over, the most a four-byte sequence has. If the
    // decoded sequence does not end exactly at end, the tail is not white space and trimming
    // stops; "\xff " loses the space and keeps \xff.
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80 &&
           end - begin < 4) {
      --begin;
    }
    char32_t cp = 0;
    std::size_t len = 0;
    if (!decode_utf8(s, begin, cp, len) || begin + len != end ||
        !u_isUWhiteSpace(static_cast<UChar32>(cp))) {
      break;
    }
    end = begin;
  }
  return s.substr(start, end - start);
}

// Works byte by byte, so multi-byte letters such as "É" pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  char32_t cp = 0;
  std::size_t len = 0;
  if (!decode_utf8(s, 0, cp, len)) return std::string(s);
  // The code point is turned into one or two UTF-16 units because u_strToUpper works on UTF-16;
  // the "" locale selects ICU's root case mapping, under which "ß" becomes "SS".
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(cp));
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(dst, 16, src, src_len, "", &status);
  std::string out;
  // If ICU fails or the result does not fit in 16 units, the original first code point is kept.
  if (U_FAILURE(status) || n <= 0 || n > 16) {
    out.append(s.substr(0, len));
  } else {
    for (int32_t k = 0; k < n;) {
      UChar32 c = 0;
      U16_NEXT(dst, k, n, c);
      append_utf8(out, static_cast<char32_t>(c));
    }
  }
  out.append(s.substr(len));
  return out;
}

namespace {

// Length of the maximal ill-formed subpart at s[i], where no valid sequence starts (at least 1).
std::size_t ill_formed_part(std::string_view s, std::size_t i) {
  // Second-byte limits follow the well-formed table: E0 needs A0-BF, ED 80-9F, F0 90-BF, F4 80-8F.
  // C0, C1 and F5-FF never start a sequence and count as one byte. E2 82 41 gives 2, so those two
  // bytes become one U+FFFD before "A", while ED A0 80 gives 1 at each byte, so three
  // replacements.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t len = 1;
  // The loop also stops at the end of input, so a sequence cut short at the end counts as one
  // part.
  for (std::size_t k = 0; k < need && i + len < s.size(); ++k) {
    const unsigned char c = byte(i + len);
    const bool ok = k == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
    ++len;
  }
  return len;
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    std::size_t len;
    if (decode_utf8(bytes, i, cp, len)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // The skip is at least one byte, so the loop always advances.
      out += "\xEF\xBF\xBD";
      i += ill_formed_part(bytes, i);
    }
  }
  return out;
}

}  // namespace ambervane_base::text
