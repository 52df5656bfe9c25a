/*
 * Keeps each provider's day record and turns weekly usage readings into today's budget.
 * advance_with rolls the stored Day forward on every reading, filing a finished day into `past`
 * and choosing baseline and carry from how the weekly window moved. walk replays the current
 * window from its first day, carrying unused budget forward and handing overspends on to later
 * work days through spread. budget_in caps the replay's result, or the plain per-work-day budget
 * when no replay applies, by what is left of the week. share_in and centre_in turn that budget
 * into the percent and the icon's number.
 */
#include "core/budget.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/dates.h"
#include "base/saturate.h"
#include "base/text.h"

namespace ambervane_core::budget {

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"mon", "tue", "wed", "thu",
                                                       "fri", "sat", "sun"};
constexpr std::int64_t kDaySeconds = 86400;
constexpr double kTiny = 1e-6;   // a budget below this counts as none
constexpr double kNoUse = 1e-9;  // a use below this counts as none
constexpr double kLift = 1e-9;   // lifts shares like 99.9999999995 to the next whole number

// Whether the record's date is a work day; a text that is not a date counts as one.
bool work_day(const std::optional<ambervane_base::dates::Date>& date, const Pace& pace) {
  return !date || pace.work.contains(ambervane_base::dates::weekday_index(*date));
}

std::uint8_t to_centre_number(double v) {
  // `!(v > 0.0)` is true for NaN as well as for zero and negatives.
  if (!(v > 0.0)) return 0;  // also NaN
  // The value is capped at 99, then truncated: 47.9 gives 47 and 150 gives 99.
  return static_cast<std::uint8_t>(std::min(v, 99.0));
}

const Past* find_past(const std::vector<Past>& past, std::string_view day) {
  // A linear search that returns the first entry for the day, or null when none matches.
  for (const Past& p : past) {
    if (p.day == day) return &p;
  }
  return nullptr;
}

}  // namespace

WorkDays WorkDays::from_names(std::span<const std::string> names) {
  std::uint8_t bits = 0;
  // Each recognised name sets its bit: {" Mon", "FRI"} gives 1 | 16 = 17, while {"xyz"} sets
  // nothing and so falls back to all 127.
  for (const std::string& name : names) {
    const std::string key = ambervane_base::text::ascii_lower(ambervane_base::text::trim(name));
    for (std::size_t i = 0; i < kDayNames.size(); ++i) {
      if (key == kDayNames[i]) bits = static_cast<std::uint8_t>(bits | (1U << i));
    }
  }
  return WorkDays{bits == 0 ? kAll : bits};
}

std::vector<std::string> WorkDays::names() const {
  std::vector<std::string> out;
  for (unsigned i = 0; i < kDayNames.size(); ++i) {
    if (contains(i)) out.emplace_back(kDayNames[i]);
  }
  return out;
}

unsigned WorkDays::count() const {
  // Masking with kAll ignores bit 7, so the count is never more than 7.
  return static_cast<unsigned>(std::popcount(static_cast<unsigned>(bits & kAll)));
}

double daily_allowance(double daily) {
  // Rounding happens before clamping: 12.5 gives 13, 3 gives 5, 80 gives 50, and NaN or infinity
  // gives 15.
  if (!std::isfinite(daily)) return 15.0;
  return std::clamp(std::round(daily), 5.0, 50.0);
}

double work_day_budget(std::uint32_t days, const Pace& pace) {
  // A week's allowance is spread over the window's calendar days and then scaled by 7 over the
  // work-day count. With daily 15, 7 days and 5 work days this is 105 / 7 * 7 / 5 = 21; with a
  // 14-day window it is 10.5.
  const double week = 7.0 * daily_allowance(pace.daily);
  const double n = static_cast<double>(std::max<std::uint32_t>(days, 1));
  const double n_work = static_cast<double>(std::max(pace.work.count(), 1U));
  return week / n * 7.0 / n_work;
}

std::optional<std::string> shift_date(std::string_view day, std::int64_t n) {
  const auto date = ambervane_base::dates::parse_day(day);
  if (!date) return std::nullopt;
  const ambervane_base::dates::Date shifted = ambervane_base::dates::shift_days(*date, n);
  const int year = static_cast<int>(shifted.year());
  // shift_days saturates at the calendar's ends: a result there, or outside what the text
  // form holds, is no real answer.
  if (year < 0 || year > 9999 || ambervane_base::dates::days_between(*date, shifted) != n)
    return std::nullopt;
  return ambervane_base::dates::format_day(shifted);
}

void spread(std::vector<double>& debt, const std::vector<bool>& work, std::size_t from,
            double amount) {
  // Stopping at the shorter vector keeps both indexes in range when the sizes differ.
  const std::size_t end = std::min(debt.size(), work.size());
  std::size_t targets = 0;
  // Only days strictly after `from` count. With work {T,F,T,T}, from 0 and amount 3, days 2 and 3
  // get 1.5 each.
  for (std::size_t i = from + 1; i < end; ++i) targets += work[i] ? 1 : 0;
  if (targets == 0) return;
  const double share = amount / static_cast<double>(targets);
  for (std::size_t i = from + 1; i < end; ++i) {
    if (work[i]) debt[i] += share;
  }
}

double Day::used_today() const {
  return std::max(last_week - baseline, 0.0) + carry;
}

std::optional<Walk> Day::walk(const Pace& pace) const {
  // `!(carry <= 0.0)` also refuses a NaN carry. Requiring plan_days >= 1 keeps t = k - 1 from
  // wrapping below zero.
  if (!(carry <= 0.0) || plan_days == 0) return std::nullopt;
  const auto date = ambervane_base::dates::parse_day(day);
  if (!date) return std::nullopt;
  const std::uint32_t n = std::max<std::uint32_t>(days, 1);
  if (n > kMaxWalkDays) return std::nullopt;
  const std::size_t k = std::min(plan_days, n);
  const std::size_t t = k - 1;
  const double per_day = work_day_budget(days, pace);

  Walk w;
  w.today_index = t;
  w.debt.assign(n, 0.0);
  w.work.resize(n);
  const auto weekday = static_cast<std::int64_t>(ambervane_base::dates::weekday_index(*date));
  for (std::size_t j = 0; j < n; ++j) {
    // Window day j lies t - j days before today. Adding 7 before the second modulo keeps the
    // weekday non-negative: today Wednesday (2), t 3, j 0 gives -1, then 6, Sunday.
    const std::int64_t wd =
        ((weekday - static_cast<std::int64_t>(t) + static_cast<std::int64_t>(j)) % 7 + 7) % 7;
    w.work[j] = pace.work.contains(static_cast<unsigned>(wd));
  }

  // The uses of the earlier window days; unrecorded days share what the history leaves of the
  // baseline. Day 0, the day the window began, is never taken from the history.
  std::vector<std::optional<double>> uses(t);
  double recorded = 0.0;
  std::size_t unrecorded = 0;
  for (std::size_t j = 0; j < t; ++j) {
    if (j >= 1) {
      // j - t is negative, so this is the date of window day j counted back from today.
      const auto when =
          shift_date(day, static_cast<std::int64_t>(j) - static_cast<std::int64_t>(t));
      if (when) {
        if (const Past* p = find_past(past, *when)) uses[j] = p->used;
      }
    }
    if (uses[j]) {
      recorded += *uses[j];
    } else {
      ++unrecorded;
    }
  }
  // Unrecorded days share what the baseline leaves after recorded days. A baseline of 30 with 20
  // recorded and 2 unrecorded gives 5 each; the max with 1 avoids dividing by zero when every day
  // is recorded.
  const double fill = std::max(baseline - recorded, 0.0) /
                      static_cast<double>(std::max<std::size_t>(unrecorded, 1));

  double surplus = 0.0;
  // Unused budget rolls into the next day. A use beyond the surplus becomes debt on later work
  // days and empties the surplus: with per_day 21 and a first-day work use of 30, 9 is spread and
  // surplus goes to 0.
  for (std::size_t j = 0; j < t; ++j) {
    if (w.work[j]) surplus += per_day;
    surplus -= w.debt[j];
    const double use = uses[j].value_or(fill);
    if (use <= surplus) {
      surplus -= use;
    } else {
      spread(w.debt, w.work, j, use - surplus);
      surplus = 0.0;
    }
  }
  // This is carried surplus plus today's own allowance on a work day, minus debt charged to today,
  // so it can go below zero.
  w.today_budget = surplus + (w.work[t] ? per_day : 0.0) - w.debt[t];
  return w;
}

double Day::budget_in(const Pace& pace) const {
  double allowed = 0.0;
  if (const auto w = walk(pace)) {
    // A negative replay result counts as no budget left.
    allowed = std::max(w->today_budget, 0.0);
  } else {
    // With no replay, a work day gets the plain per-work-day budget and a day off gets nothing.
    allowed =
        work_day(ambervane_base::dates::parse_day(day), pace) ? work_day_budget(days, pace) : 0.0;
  }
  // Today can never be given more than the week has left plus the carry. A baseline of 90 with no
  // carry caps the budget at 10.
  const double cap = std::max(carry + 100.0 - baseline, 0.0);
  return std::min(allowed, cap);
}

double Day::share_in(const Pace& pace) const {
  const double budget = budget_in(pace);
  const double used = used_today();
  // For example, 10.5 used of a budget of 21 gives 50.
  if (budget >= kTiny) return std::max(used, 0.0) / budget * 100.0;
  // On a work day with no budget left, the share is at least 100, so it shows as over.
  if (work_day(ambervane_base::dates::parse_day(day), pace)) return std::max(used * 100.0, 100.0);
  if (used < kNoUse) return 0.0;
  // On a day off, use is measured against a work day's budget and offset by 100: 4.2 used against
  // 21 gives 120, shown as over 20.
  return used / work_day_budget(days, pace) * 100.0 + 100.0;
}

Centre Day::centre_in(const Pace& pace) const {
  // On a day off without a budget the share is 100 plus the use in percent of a work day's
  // budget, so the same rounding gives its "over" number.
  const double whole = std::floor(share_in(pace) + kLift);
  // Shares of 100 and above become Over: 147.3 gives over 47, and 250 gives over 99 once capped.
  if (whole < 100.0) return Centre::normal(to_centre_number(whole));
  return Centre::over(to_centre_number(whole - 100.0));
}

Day advance_with(const std::optional<Day>& previous, const Today& today, const usage::Gauge& week,
                 std::uint32_t days, const Pace& pace) {
  const std::uint32_t d = std::max<std::uint32_t>(days, 1);
  const std::int64_t window = static_cast<std::int64_t>(d) * kDaySeconds;  // fits: d < 2^32

  Day out;
  out.day = today.day;
  out.week_resets_at = week.resets_at;
  out.last_week = week.used;
  out.days = d;

  const bool new_day = previous && previous->day != today.day;
  if (previous) {
    out.past = previous->past;
    if (new_day) {
      // Any older entry for the same day is dropped first so that a day appears once in `past`.
      // The pushed budget is computed with the current pace.
      std::erase_if(out.past, [&](const Past& p) { return p.day == previous->day; });
      out.past.push_back(Past{previous->day, previous->used_today(), previous->budget_in(pace)});
      // The oldest entries are trimmed so that at most kMaxPast (14) remain.
      if (out.past.size() > kMaxPast) {
        out.past.erase(out.past.begin(),
                       out.past.begin() + static_cast<std::ptrdiff_t>(out.past.size() - kMaxPast));
      }
    }
  }

  // Reset times come from the services: all sums and differences on them saturate.
  const bool began_today =
      week.resets_at && ambervane_base::sat::sub(*week.resets_at, window) >= today.start;
  const double fresh = began_today ? 0.0 : week.used;

  if (!previous) {
    out.baseline = fresh;
  } else {
    bool same_window = false;
    if (week.resets_at && previous->week_resets_at) {
      const std::int64_t moved =
          ambervane_base::sat::sub(*week.resets_at, *previous->week_resets_at);
      // A reset time that moved by at most an hour still counts as the same window.
      same_window = moved >= -3600 && moved <= 3600;
    } else {
      // Without both reset times, a drop of more than 0.5 in the weekly percent is taken as a new
      // window.
      same_window = !(previous->last_week > week.used + 0.5);
    }
    const double kept = previous->used_today();
    if (new_day) {
      // On a new day, the previous reading becomes the baseline only when both the window length
      // and the window are unchanged.
      out.baseline = d == previous->days && same_window ? previous->last_week : fresh;
    } else if (d != previous->days) {
      out.baseline = fresh;
      out.carry = kept;
      out.warned = previous->warned;
    } else if (same_window) {
      out.baseline = previous->baseline;
      out.carry = previous->carry;
      out.warned = previous->warned;
    } else {
      // When the window resets within a day, the baseline drops to 0 and the use before the reset
      // is kept as carry.
      out.baseline = 0.0;
      out.carry = kept;
      out.warned = previous->warned;
    }
  }

  if (week.resets_at) {
    // x is the time from the window's start to the end of today. With d 7 and a reset 3.5 days
    // after midnight: 604800 - 302400 + 86400 = 388800, rounded up to 5 whole days, so today is
    // day 5.
    const std::int64_t x = ambervane_base::sat::add(
        ambervane_base::sat::sub(window, ambervane_base::sat::sub(*week.resets_at, today.start)),
        kDaySeconds);
    // A reset further off than the window plus a day puts today at day 1. Without resets_at,
    // plan_days stays 0, meaning unknown.
    if (x <= 0) {
      out.plan_days = 1;
    } else {
      const std::int64_t whole = x / kDaySeconds + (x % kDaySeconds != 0 ? 1 : 0);
      out.plan_days = static_cast<std::uint32_t>(std::min<std::int64_t>(whole, d));
    }
  }
  return out;
}

}  // namespace ambervane_core::budget
