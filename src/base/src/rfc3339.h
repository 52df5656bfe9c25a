// A strict reader of RFC 3339 date-times ("2025-03-14T15:00:00.123456+00:00").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ambervane_base::rfc3339 {

// The instant's Unix seconds with the fraction of a second dropped (rounded towards the past), or
// none unless the whole text is one date-time: a four-digit year, two-digit month, day, hour,
// minute and second, "T" (or "t") between date and time, an optional "." with at least one digit,
// and "Z" (or "z") or a numeric offset "+HH:MM" / "-HH:MM". The date must exist in the calendar;
// a leap second (second 60) counts as the second before it.
std::optional<std::int64_t> unix_seconds(std::string_view text);

}  // namespace ambervane_base::rfc3339
