/*
 * Copies a template and replaces each "%@" or "%d" with the next argument. "%%@" with "a" gives
 * "%a", because the first "%" is followed by "%" and is copied.
 */
#include "i18n/fill.h"

namespace tessary_i18n::fill {

std::string fill_percent(std::string_view templ, std::span<const std::string_view> args) {
  std::string out;
  out.reserve(templ.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    const char c = templ[i];
    if (c == '%' && i + 1 < templ.size() && (templ[i + 1] == '@' || templ[i + 1] == 'd')) {
      if (next < args.size()) out += args[next++];
      // The placeholder's second character is skipped whether or not an argument was left.
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace tessary_i18n::fill
