// Text helpers shared by every module: number text, the debug form used in log lines, and
// Unicode-aware trimming and upper-casing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ambervane_base::text {

// Shortest text that reads back to the same double: plain decimals with ".0" on whole numbers
// while the point falls within 16 digits ("12.0", "0.1", "1000000.0", "0.0001"), otherwise an
// exponent without "+" or padding ("1e21", "1.5e-7"). Non-finite values give "NaN", "inf" or
// "-inf".
std::string float_text(double v);

// The debug form of a text: enclosed in double quotes, with quotes, backslashes and control
// characters escaped ("\n", "\t", "\r", otherwise "\u{1b}"). Invalid UTF-8 bytes come out as
// "\x{ff}" so that nothing outside printable text reaches a log line.
std::string quoted(std::string_view s);

// The two-character escape that both the debug form and JSON use for a quote, a backslash, a
// line feed, a carriage return or a tab; empty for any other code point.
std::string_view short_escape(char32_t cp);

// "Some(" + inner + ")" or "None".
std::string some(std::string_view inner);
inline constexpr std::string_view kNone = "None";

// Debug forms of optional values: "Some(12)", "Some(\"pro\")", "None".
std::string debug(const std::optional<std::int64_t>& v);
std::string debug(const std::optional<std::string>& v);
std::string debug(const std::optional<double>& v);

// Whether a code point is Unicode white space (ICU's u_isUWhiteSpace).
bool is_white_space(char32_t cp);

// Removes Unicode white space (ICU's u_isUWhiteSpace) at both ends of UTF-8 text. Invalid bytes
// count as ordinary characters.
std::string_view trim(std::string_view s);

// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view s);

// Each byte as two lower-case hexadecimal digits ("00ff1a"), as digests are written.
std::string hex_lower(std::span<const unsigned char> bytes);

// The first code point in its full upper-case form (which can be longer than one code point),
// followed by the rest unchanged.
std::string upper_first(std::string_view s);

// Reads `count` ASCII digits at s[from] as a number; false when any is missing or not a digit.
bool read_digits(std::string_view s, std::size_t from, std::size_t count, int& out);

// Decodes one UTF-8 code point at s[i]; on success stores it and its length. Invalid sequences
// give false.
bool decode_utf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len);
void append_utf8(std::string& out, char32_t cp);

// The bytes as valid UTF-8: each maximal ill-formed subpart (the longest start of a sequence
// that could still have become valid) becomes one U+FFFD, as the Unicode standard recommends.
std::string valid_utf8(std::string_view bytes);

}  // namespace ambervane_base::text
