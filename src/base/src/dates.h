// Calendar dates in the "%Y-%m-%d" form used by day records and the local day.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambervane_base::dates {

using Date = std::chrono::year_month_day;

// Strict "%Y-%m-%d": four-digit year, two-digit month and day, a real calendar date, nothing
// else (no blanks, no signs).
std::optional<Date> parse_day(std::string_view text);

// "%Y-%m-%d" with a four-digit year (years outside 0..9999 are clamped into it).
std::string format_day(Date date);

// 0 for Monday to 6 for Sunday.
unsigned weekday_index(Date date);

// The date n days later (n may be negative); saturates at the calendar's ends.
Date shift_days(Date date, std::int64_t n);

// Whole days from a to b (b - a).
std::int64_t days_between(Date a, Date b);

}  // namespace ambervane_base::dates
