/*
 * Reads, writes and shifts calendar dates held as chrono year_month_day. Weekday and day
 * arithmetic go through sys_days, counted in days since the epoch, and shifts saturate at fixed
 * bounds.
 */
#include "base/dates.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace ambervane_base::dates {

namespace {

// Keeps day arithmetic inside the range chrono's year type can represent.
constexpr std::int64_t kMinDays = -12687428;  // about year -32767
constexpr std::int64_t kMaxDays = 11248737;   // about year 32767

}  // namespace

std::optional<Date> parse_day(std::string_view text) {
  // The length and dash checks run first, so read_digits only sees fixed-width fields at known
  // offsets.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  if (!text::read_digits(text, 0, 4, y) || !text::read_digits(text, 5, 2, m) ||
      !text::read_digits(text, 8, 2, d)) {
    return std::nullopt;
  }
  const Date date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                  std::chrono::day{static_cast<unsigned>(d)}};
  // ok() rejects digit runs that are not real dates, such as month 13 or day 30 in February.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_day(Date date) {
  // The year is clamped so that %04d always prints exactly four digits.
  const int y = std::clamp(static_cast<int>(date.year()), 0, 9999);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return buf;
}

unsigned weekday_index(Date date) {
  const std::chrono::weekday wd{std::chrono::sys_days{date}};
  // c_encoding counts Sunday as 0. Adding 6 mod 7 maps Monday from 1 to 0 and Sunday from 0 to 6.
  return (wd.c_encoding() + 6) % 7;
}

Date shift_days(Date date, std::int64_t n) {
  const std::int64_t base = std::chrono::sys_days{date}.time_since_epoch().count();
  std::int64_t target = 0;
  // On overflow the target saturates toward the sign of n. The clamp then bounds every result,
  // overflowed or not.
  if (__builtin_add_overflow(base, n, &target)) target = n > 0 ? kMaxDays : kMinDays;
  target = std::clamp(target, kMinDays, kMaxDays);
  return Date{std::chrono::sys_days{std::chrono::days{target}}};
}

std::int64_t days_between(Date a, Date b) {
  // Positive when b is after a; sys_days counts whole days, so the difference is exact.
  return (std::chrono::sys_days{b} - std::chrono::sys_days{a}).count();
}

}  // namespace ambervane_base::dates
