#include "app/week.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "app/popover.h"
#include "base/dates.h"

namespace ambervane::week {

namespace {

using ambervane_core::budget::Column;
using ambervane_core::budget::Day;
using tessary_popover::Colour;

// A height on the chart, rounded half away from zero and held within the chart, so that values
// from outside (huge, infinite, not numbers) never reach an integer conversion.
double chart_points(double value, double scale) {
  const double h = std::round(value / scale * kChartHeight);
  if (!(h > 0.0)) return std::isnan(h) ? 0.0 : std::max(h, -kChartHeight);
  return std::min(h, kChartHeight);
}

}  // namespace

Colour budget_colour(Colour text) {
  return tessary_popover::with_alpha(text, 102);
}

Colour amber(bool dark) {
  return dark ? tessary_popover::rgba(255, 214, 10) : tessary_popover::rgba(212, 161, 0);
}

double scale_of(const std::vector<Column>& columns) {
  double m = 0.0;
  for (const Column& c : columns) {
    const double used = c.known ? c.used : 0.0;
    if (std::isfinite(used)) m = std::max(m, used);
    if (std::isfinite(c.budget)) m = std::max(m, c.budget);
  }
  const double s = std::ceil(m / 10.0) * 10.0;
  if (!std::isfinite(s)) return m;  // the largest finite double: everything still fits
  return std::max(s, 10.0);
}

Bar bar_of(const Column& c, double scale, Colour week_colour, bool dark) {
  Bar bar;
  if (!c.known || c.future) return bar;
  if (c.budget > 1e-6) {
    const double p = c.used / c.budget * 100.0;
    bar.colour = p >= 100.0 ? tessary_popover::kRed : p >= 90.0 ? amber(dark) : week_colour;
  } else {
    bar.colour = c.used > 1e-9 ? tessary_popover::kRed : week_colour;
  }
  double h = chart_points(c.used, scale);
  if (c.used > 1e-9) h = std::max(h, 4.0);
  if (!(h > 0.0)) return bar;
  bar.shown = true;
  bar.height = static_cast<float>(h);
  bar.radius = static_cast<float>(std::trunc(std::min(h / 2.0, 5.0)));
  return bar;
}

std::optional<float> mark_of(const Column& c, double scale) {
  if (!(c.budget > 1e-6)) return std::nullopt;
  return static_cast<float>(chart_points(c.budget, scale));
}

std::string value_label(const Column& c) {
  if (c.future) return {};
  if (!c.known) return c.day_off ? "off" : "–";
  if (c.day_off && c.used < 1e-9) return "off";
  if (!std::isfinite(c.used)) return "–";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", c.used);
  return buf;
}

std::string_view weekday_letter(std::uint8_t weekday) {
  static constexpr std::array<std::string_view, 7> kLetters{"M", "T", "W", "T", "F", "S", "S"};
  return kLetters[weekday % 7];
}

std::string plan_text(const Day* day, const ambervane_core::budget::Pace& pace) {
  if (day == nullptr || day->plan_days == 0) return {};
  const double planned = std::min(day->baseline + day->budget_in(pace), 100.0);
  return "plan by tonight " + popover::percent(planned);
}

std::int64_t work_days_after(const Day& day, ambervane_core::budget::WorkDays work) {
  // Signed: a hand-edited file may place today after the window's end.
  const std::int64_t k =
      std::max<std::int64_t>(static_cast<std::int64_t>(day.days) - day.plan_days, 0);
  const auto date = ambervane_base::dates::parse_day(day.day);
  if (!date) return k;
  // Whole weeks hold every work day once; the rest is at most six days to look at.
  const unsigned first = (ambervane_base::dates::weekday_index(*date) + 1) % 7;
  std::int64_t n = (k / 7) * static_cast<std::int64_t>(work.count());
  for (std::int64_t i = 0; i < k % 7; ++i) {
    if (work.contains(static_cast<unsigned>((first + i) % 7))) ++n;
  }
  return n;
}

std::string left_text(const Day* day, ambervane_core::budget::WorkDays work) {
  if (day == nullptr) return "today";
  const std::int64_t n = work_days_after(*day, work);
  const auto date = ambervane_base::dates::parse_day(day->day);
  const bool today_works = !date || work.contains(ambervane_base::dates::weekday_index(*date));
  const std::string days = n == 1 ? "1 work day" : std::to_string(n) + " work days";
  if (!today_works) return days;
  return n == 0 ? "today" : "today and " + days;
}

}  // namespace ambervane::week
