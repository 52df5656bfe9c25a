/*
 * Reads a strict RFC 3339 date-time into Unix seconds in one pass: digits at fixed positions for
 * the first 19 bytes, an optional fraction that is skipped, then "Z" or a ±HH:MM offset that must
 * end the text.
 */
#include "base/rfc3339.h"

#include <chrono>

#include "base/text.h"

namespace ambervane_base::rfc3339 {

std::optional<std::int64_t> unix_seconds(std::string_view text) {
  // Fixed part: YYYY-MM-DDTHH:MM:SS (19 bytes).
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // At least 20 bytes are required so that text[19] below is in range; the shortest accepted form
  // is the 19 fixed bytes plus "Z".
  if (text.size() < 20 || !text::read_digits(text, 0, 4, year) || text[4] != '-' ||
      !text::read_digits(text, 5, 2, month) || text[7] != '-' ||
      !text::read_digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !text::read_digits(text, 11, 2, hour) || text[13] != ':' ||
      !text::read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !text::read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;

  std::size_t i = 19;
  // The fraction digits are consumed but never used, which drops the fraction towards the past.
  if (text[i] == '.') {
    const std::size_t first = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == first) return std::nullopt;
  }
  if (i >= text.size()) return std::nullopt;

  int offset_minutes = 0;
  if (text[i] == 'Z' || text[i] == 'z') {
    ++i;
  } else if (text[i] == '+' || text[i] == '-') {
    int oh = 0, om = 0;
    // read_digits already checks that i+1 and i+2 exist; i + 3 >= size guards the read of the
    // colon.
    if (!text::read_digits(text, i + 1, 2, oh) || i + 3 >= text.size() || text[i + 3] != ':' ||
        !text::read_digits(text, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (text[i] == '-' ? -1 : 1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  // 23:59:60Z gives the same seconds as 23:59:59Z. The offset is subtracted, so 12:00+02:00 counts
  // as 10:00 UTC.
  const int sec = second == 60 ? 59 : second;
  // Every field is bounded (years 0 to 9999), so this cannot overflow.
  return days * 86400 + hour * 3600 + minute * 60 + sec - std::int64_t{offset_minutes} * 60;
}

}  // namespace ambervane_base::rfc3339
