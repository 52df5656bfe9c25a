// The week page's figures: the chart's scale, each column's bar, budget mark and labels, and
// the card's texts. Pure functions of the state's day record, the pace and the reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/budget.h"
#include "popover/colours.h"

namespace ambervane::week {

// The height of the chart's full scale in points.
inline constexpr double kChartHeight = 120.0;

// The budget marks' colour: the text colour at 40 % opacity.
tessary_popover::Colour budget_colour(tessary_popover::Colour text);
// Bars at 90 % of their day's budget or more.
tessary_popover::Colour amber(bool dark);

// The top of the scale: the largest use or budget rounded up to tens, at least 10. Values that
// are not finite are skipped.
double scale_of(const std::vector<ambervane_core::budget::Column>& columns);

struct Bar {
  bool shown = false;
  tessary_popover::Colour colour = 0;
  float height = 0.0f;  // points above the base line
  float radius = 0.0f;
  bool operator==(const Bar&) const = default;
};
// The use bar of a column: only for a known day that is not in the future.
Bar bar_of(const ambervane_core::budget::Column& column, double scale,
           tessary_popover::Colour week_colour, bool dark);

// The height of the budget mark's centre above the base line; none without a budget.
std::optional<float> mark_of(const ambervane_core::budget::Column& column, double scale);

// The number under a column: nothing for the future, "off" or "–" for unknown use, the use.
std::string value_label(const ambervane_core::budget::Column& column);
// "M" ... "S" by weekday (0 Monday).
std::string_view weekday_letter(std::uint8_t weekday);

// "plan by tonight {:.0} %" for a record that knows its place in the window; else empty.
std::string plan_text(const ambervane_core::budget::Day* day,
                      const ambervane_core::budget::Pace& pace);

// The work days counted after the record's day: max(days − plan_days, 0) days from the day
// after `day`, those in `work`; all of them when `day` is not a date.
std::int64_t work_days_after(const ambervane_core::budget::Day& day,
                             ambervane_core::budget::WorkDays work);
// "today", "today and 1 work day", "today and {} work days", or the days alone when today is
// no work day; "today" without a record.
std::string left_text(const ambervane_core::budget::Day* day,
                      ambervane_core::budget::WorkDays work);

}  // namespace ambervane::week
