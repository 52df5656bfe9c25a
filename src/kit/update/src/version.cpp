/*
 * Parses, prints and orders release versions. parse trims blanks and tabs, refuses any "+", splits
 * at the first "-" into a numeric core and a pre-release text, then reads exactly three
 * dot-separated digit runs through number. display rebuilds the text from the stored numbers, and
 * the comparisons look at the three numbers as a tuple, then only at whether a pre-release is
 * present.
 */
#include "update/version.h"

#include <charconv>
#include <tuple>

namespace tessary_update::version {

namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty pieces and any non-digit are refused before from_chars, so signs and blanks never reach
// it; from_chars still fails on values above 2^64-1, e.g. "18446744073709551616" gives nullopt.
std::optional<std::uint64_t> number(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (const char c : piece) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  const std::string_view s = trim_blanks(text);
  // The check covers the whole trimmed text, so a "+" in the pre-release text is refused too.
  if (s.find('+') != std::string_view::npos) return std::nullopt;
  std::string_view core = s;
  std::optional<std::string> pre;
  // Only the first dash splits: "1.2.3-rc-1" gives core "1.2.3" and pre-release "rc-1", whose
  // later dash the character check allows.
  if (const auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    const std::string_view rest = s.substr(dash + 1);
    if (rest.empty()) return std::nullopt;
    for (const char c : rest) {
      if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '.' && c != '-') return std::nullopt;
    }
    pre = std::string(rest);
  }
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.', from);
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto piece = core.substr(from, last ? std::string_view::npos : dot - from);
    const auto n = number(piece);
    if (!n) return std::nullopt;
    parts[i] = *n;
    from = dot + 1;
  }
  return Version{parts[0], parts[1], parts[2], std::move(pre)};
}

// Numbers are printed from their values, so "01.2.3" parses and displays as "1.2.3".
std::string Version::display() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (pre) out += "-" + *pre;
  return out;
}

bool operator==(const Version& a, const Version& b) {
  return std::tie(a.major, a.minor, a.patch) == std::tie(b.major, b.minor, b.patch) &&
         a.pre.has_value() == b.pre.has_value();
}

// The tuple comparison yields a strong ordering that converts to the weak one.
std::weak_ordering operator<=>(const Version& a, const Version& b) {
  if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0) {
    return c;
  }
  // A release (no pre-release) is above its pre-releases: "absent" ranks higher.
  return !a.pre.has_value() <=> !b.pre.has_value();
}

}  // namespace tessary_update::version
