// The budget day record and the budget engine: each provider's record of the current day, the
// replay of the weekly window into today's budget, and the week chart.
//
// Every function here is pure: the caller passes the record, the settings and the local day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/usage.h"

namespace ambervane_core::budget {

// The set of work days in one byte: bit 0 Monday ... bit 6 Sunday; bit 7 is ignored.
struct WorkDays {
  std::uint8_t bits = 127;
  static constexpr std::uint8_t kAll = 127;

  // Settings names ("mon" ... "sun", blanks around and ASCII case ignored) to a set. Unknown
  // names are skipped; an empty list, or one that names no day, gives all seven days.
  static WorkDays from_names(std::span<const std::string> names);
  // The names of the set's days, Monday first.
  std::vector<std::string> names() const;
  // Whether the weekday (0 Monday ... 6 Sunday) is in the set.
  bool contains(unsigned weekday) const { return weekday < 7 && ((bits >> weekday) & 1U) != 0; }
  // The number of days in bits 0 to 6.
  unsigned count() const;

  bool operator==(const WorkDays&) const = default;
};

// The number in the centre of the icon: percent of today's budget used (Normal) or by which it
// is exceeded (Over), 0 to 99.
struct Centre {
  enum class Kind : std::uint8_t { Normal, Over };
  Kind kind = Kind::Normal;
  std::uint8_t n = 0;

  static constexpr Centre normal(std::uint8_t v) { return {Kind::Normal, v}; }
  static constexpr Centre over(std::uint8_t v) { return {Kind::Over, v}; }
  // The number in decimal without sign or leading zeros, for both kinds.
  std::string text() const { return std::to_string(n); }
  bool operator==(const Centre&) const = default;
};

// The budget settings every function here takes.
struct Pace {
  double daily = 15.0;  // percent of the weekly limit per calendar day
  WorkDays work;
  bool operator==(const Pace&) const = default;
};

// The local calendar day.
struct Today {
  std::string day;         // "%Y-%m-%d"
  std::int64_t start = 0;  // Unix seconds of the day's local midnight
  bool operator==(const Today&) const = default;
};

// One earlier day of a provider.
struct Past {
  std::string day;      // "%Y-%m-%d"
  double used = 0.0;    // percent of the week used that day
  double budget = 0.0;  // that day's budget in percent of the week
  bool operator==(const Past&) const = default;
};

// The replay of the current weekly window up to today.
struct Walk {
  std::vector<double> debt;   // per window day: overspend of earlier days charged to it
  std::vector<bool> work;     // per window day: it falls on a work day
  double today_budget = 0.0;  // before the cap; may be negative
  std::size_t today_index = 0;
  bool operator==(const Walk&) const = default;
};

// One column of the week chart.
struct Column {
  bool known = false;        // the day's use is known (history or today)
  double used = 0.0;         // percent of the week used that day; 0 when not known
  double budget = 0.0;       // recorded, today's or planned budget
  std::uint8_t weekday = 0;  // 0 Monday ... 6 Sunday
  bool today = false;
  bool future = false;
  bool day_off = false;
  bool operator==(const Column&) const = default;
};

// At most this many earlier days are kept in a record.
inline constexpr std::size_t kMaxPast = 14;

// Windows longer than this (the length comes from files and from the Codex answer, up to
// 2^32-1 days) are not replayed: their walk is none and the plain per-day budget applies.
inline constexpr std::uint32_t kMaxWalkDays = 366;

// One provider's budget day. Fields in the order of the day file.
struct Day {
  std::string day;        // the local date this record is about, "%Y-%m-%d"
  double baseline = 0.0;  // weekly percent already used when today began
  double carry = 0.0;     // today's use kept over a reset of the weekly window
  std::optional<std::int64_t> week_resets_at;
  double last_week = 0.0;       // weekly percent of the latest reading
  std::uint32_t days = 7;       // window length in days; 0 is read as 1
  bool warned = false;          // the near-budget notice was given today
  std::uint32_t plan_days = 0;  // 1-based position of today in the window; 0 unknown
  std::vector<Past> past;       // earlier days, oldest first, at most kMaxPast

  // Today's use in percent of the week: max(last_week - baseline, 0) + carry.
  double used_today() const;
  // The replay of the window up to today; none with a carry, without a position, for a
  // `day` that is not a date, or for a window longer than kMaxWalkDays.
  std::optional<Walk> walk(const Pace& pace) const;
  // Today's budget in percent of the week.
  double budget_in(const Pace& pace) const;
  // Percent of today's budget used.
  double share_in(const Pace& pace) const;
  // The number for the icon's centre.
  Centre centre_in(const Pace& pace) const;
  // Seven columns, oldest first; empty when `day` is not a date.
  std::vector<Column> week_columns(const Pace& pace) const;

  bool operator==(const Day&) const = default;
};

// The content of the day file.
struct Days {
  std::optional<Day> claude;
  std::optional<Day> codex;
  bool operator==(const Days&) const = default;
};

// The daily allowance: `daily` rounded (halves away from zero) and limited to 5..50; 15 when
// `daily` is not finite.
double daily_allowance(double daily);

// The budget of one work day in a window of `days` days (0 read as 1).
double work_day_budget(std::uint32_t days, const Pace& pace);

// The record after a new weekly reading of a window of `days` days.
Day advance_with(const std::optional<Day>& previous, const Today& today, const usage::Gauge& week,
                 std::uint32_t days, const Pace& pace);

// Spreads an overspend evenly over the work days after `from`; with none it is dropped.
void spread(std::vector<double>& debt, const std::vector<bool>& work, std::size_t from,
            double amount);

// The "%Y-%m-%d" date `n` days after `day` (before, when negative); none when `day` is not such
// a date or the result leaves the years 0 to 9999.
std::optional<std::string> shift_date(std::string_view day, std::int64_t n);

}  // namespace ambervane_core::budget
