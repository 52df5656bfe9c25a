/*
 * Looks up message entries by language and exact identifier, and strips a context suffix that
 * follows the last "|". To strip, it decodes the code point on each side of the bar. It keeps the
 * identifier unchanged when either code point is white space according to ICU.
 */
#include "i18n/catalog.h"

#include <unicode/uchar.h>

#include "base/text.h"

namespace tessary_i18n::catalog {

namespace {

namespace text = ambervane_base::text;

// Invalid bytes count as ordinary characters, never as white space.
bool white_at(std::string_view s, std::size_t i) {
  char32_t cp;
  std::size_t len;
  return text::decode_utf8(s, i, cp, len) && u_isUWhiteSpace(static_cast<UChar32>(cp));
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes to reach a lead byte. If decoding from there
  // does not end exactly at `end`, the single byte before `end` is used, so malformed bytes never
  // pull in earlier text. For a two-byte character just before the bar, i moves back one byte and
  // decodes to length 2.
  std::size_t i = end - 1;
  for (int back = 0; back < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
       ++back) {
    --i;
  }
  char32_t cp;
  std::size_t len;
  if (text::decode_utf8(s, i, cp, len) && i + len == end) return i;
  return end - 1;
}

}  // namespace

std::optional<std::string> Catalog::lookup_at(std::size_t language,
                                              std::string_view identifier) const {
  if (language >= tables.size() || tables[language].empty()) return std::nullopt;
  const auto& table = tables[language];
  const auto it = table.find(identifier);
  if (it == table.end()) return std::nullopt;
  // A structured entry gives its text, which is none for an entry without text.
  if (const auto* plain = std::get_if<std::string>(&it->second)) return *plain;
  return std::get<Structured>(it->second).text;
}

std::string_view strip_context(std::string_view identifier) {
  const auto bar = identifier.rfind('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == identifier.size()) {
    return identifier;
  }
  if (white_at(identifier, previous_start(identifier, bar)) || white_at(identifier, bar + 1)) {
    return identifier;
  }
  return identifier.substr(0, bar);
}

}  // namespace tessary_i18n::catalog
