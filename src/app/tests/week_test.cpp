/*
 * Checks the week chart's helpers in app/week. scale_of picks a height scale for a set of Columns.
 * bar_of and mark_of turn one Column into a bar and a budget mark on that scale. value_label and
 * weekday_letter give the texts under each column. left_text and plan_text phrase what is left of
 * a Day's window. The cases pin down the cut-offs, caps and fallbacks for unknown, future, zero,
 * negative, huge and non-finite input.
 */
#include "app/week.h"

#include <gtest/gtest.h>

#include <limits>

namespace ambervane::week {
namespace {

using ambervane_core::budget::Column;
using ambervane_core::budget::Day;
using ambervane_core::budget::WorkDays;
using tessary_popover::kRed;
using tessary_popover::rgba;

// Non-finite values feed the cases that check that NaN and infinity neither break a scale nor make
// a bar grow past its cap.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Passed as the week colour to bar_of; bars below the amber cut-off keep it.
const tessary_popover::Colour kWeek = rgba(229, 103, 62);

// known = false marks the day's use as unknown, which the cases below treat like no use at all.
Column col(double used, double budget, bool known = true) {
  Column c;
  c.known = known;
  c.used = used;
  c.budget = budget;
  return c;
}

// By the cases, the scale is the largest usable use or budget rounded up to a multiple of 10,
// never below 10. For example, 37.2 gives 40. Unknown use, NaN, infinities and negatives add
// nothing, and 1e308 comes back unchanged.
TEST(Week, Scale) {
  const struct {
    std::vector<Column> columns;
    double scale;
  } cases[] = {
      {{}, 10},
      {{col(0, 0), col(0, 0)}, 10},
      {{col(37.2, 15), col(3, 16)}, 40},
      {{col(80, 15, false), col(3, 16)}, 20},  // unknown use counts as 0
      {{col(kNaN, 15), col(kInf, 16), col(-kInf, kInf)}, 20},
      {{col(-50, -5)}, 10},
      {{col(1e308, 0)}, 1e308},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(scale_of(c.columns), c.scale);
}

// By the cases, the height is use / scale × 120, rounded: 9.2 / 10 × 120 = 110.4 gives 110, and
// 8.9 gives 107. It is capped at 120 and raised to 4 for tiny use, such as 0.01 on 40. Reaching
// the budget turns the bar red, 90 % of it turns it amber, and any use on a budget of 0 is red.
TEST(Week, Bars) {
  Column future = col(5, 15);
  future.future = true;
  const struct {
    const char* what;
    Column column;
    double scale;
    Bar bar;
  } cases[] = {
      {"budget 0, use 0.5: red", col(0.5, 0), 10, {true, kRed, 6, 3}},
      {"92 % of the budget: amber", col(9.2, 10), 10, {true, amber(false), 110, 5}},
      {"100 %: red", col(10, 10), 10, {true, kRed, 120, 5}},
      {"89 %: the week colour", col(8.9, 10), 10, {true, kWeek, 107, 5}},
      {"0.01 on a scale of 40: the minimum", col(0.01, 15), 40, {true, kWeek, 4, 2}},
      {"nothing used", col(0, 15), 40, {false, kWeek, 0, 0}},
      {"unknown use", col(3, 15, false), 40, {}},
      {"a future day", future, 40, {}},
      {"negative use", col(-4, 15), 40, {false, kWeek, 0, 0}},
      {"infinite use", col(kInf, 15), 40, {true, kRed, 120, 5}},
      {"huge use on a scale that was not made for it", col(1e300, 15), 40, {true, kRed, 120, 5}},
      {"use that is not a number", col(kNaN, 15), 40, {false, kWeek, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bar_of(c.column, c.scale, kWeek, false), c.bar);
  }
  // With the last argument true, the amber at 95 % is a different fixed colour from amber(false).
  EXPECT_EQ(bar_of(col(9.5, 10), 10, kWeek, true).colour, rgba(255, 214, 10));
}

TEST(Week, MarksAndLabels) {
  // The mark uses the same 120-high rule on the budget: 15 / 40 × 120 = 45. A budget of 0 or NaN
  // has no mark, and an infinite one is capped at 120.
  EXPECT_EQ(mark_of(col(0, 15), 40), std::optional<float>(45));
  EXPECT_EQ(mark_of(col(0, 0), 40), std::nullopt);
  EXPECT_EQ(mark_of(col(0, kNaN), 40), std::nullopt);
  EXPECT_EQ(mark_of(col(0, kInf), 40), std::optional<float>(120));
  Column future = col(0, 15, false);
  future.future = true;
  EXPECT_EQ(mark_of(future, 40), std::optional<float>(45)) << "a future day keeps its mark";

  Column off = col(0, 0);
  off.day_off = true;
  Column off_used = col(2.4, 0);
  off_used.day_off = true;
  Column off_unknown = col(0, 0, false);
  off_unknown.day_off = true;
  const struct {
    Column column;
    std::string label;
  } labels[] = {{future, ""},    {col(0, 15, false), "–"}, {off_unknown, "off"}, {off, "off"},
                {off_used, "2"}, {col(12.5, 15), "12"},    {col(kNaN, 15), "–"}};
  for (const auto& c : labels) EXPECT_EQ(value_label(c.column), c.label);
  // Indexes wrap at 7 with Monday as 0: 3 is Thursday, and 13 wraps to 6, Sunday.
  EXPECT_EQ(weekday_letter(3), "T");
  EXPECT_EQ(weekday_letter(13), "S");
  // The budget colour keeps the red, green and blue and sets alpha to 102.
  EXPECT_EQ(budget_colour(rgba(29, 29, 31)), rgba(29, 29, 31, 102));
}

TEST(Week, WorkDaysLeft) {
  // Two WorkDays sets: five bits for the weekdays case, and the empty default for the case named
  // all.
  const WorkDays weekdays{0b0011111};
  const WorkDays all{};
  const struct {
    const char* what;
    std::string day;
    std::uint32_t days, plan_days;
    WorkDays work;
    std::string text;
  } cases[] = {
      {"Thursday, 3 of 7, weekdays", "2025-12-18", 7, 3, weekdays, "today and 2 work days"},
      {"the last day of the window", "2025-12-18", 7, 7, weekdays, "today"},
      {"the last day, on a Saturday", "2025-12-20", 7, 7, weekdays, "0 work days"},
      {"one day left", "2025-12-18", 7, 6, weekdays, "today and 1 work day"},
      {"Saturday with Monday to come", "2025-12-20", 7, 5, weekdays, "1 work day"},
      {"plan_days above days", "2025-12-18", 7, 4000000000U, all, "today"},
      {"a window of 2^32 - 1 days", "2025-12-18", 4294967295U, 1, weekdays,
       "today and 3067833781 work days"},
      {"a day that is not a date", "someday", 7, 3, weekdays, "today and 4 work days"},
      {"a window of 0 days", "2025-12-18", 0, 0, all, "today"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Day d;
    d.day = c.day;
    d.days = c.days;
    d.plan_days = c.plan_days;
    EXPECT_EQ(left_text(&d, c.work), c.text);
  }
  // A null Day yields "today".
  EXPECT_EQ(left_text(nullptr, weekdays), "today");
}

TEST(Week, PlanText) {
  Day d;
  d.day = "2025-12-18";
  d.baseline = 30;
  d.plan_days = 0;
  // A plan_days of 0 or a null Day gives no plan text.
  EXPECT_EQ(plan_text(&d, {}), "");
  EXPECT_EQ(plan_text(nullptr, {}), "");
  d.plan_days = 4;
  // The expected figure is baseline plus budget_in, capped at 100 and printed with no decimals. A
  // baseline of 99 hits the cap.
  const double planned = std::min(30 + d.budget_in({}), 100.0);
  char want[64];
  std::snprintf(want, sizeof want, "plan by tonight %.0f %%", planned);
  EXPECT_EQ(plan_text(&d, {}), want);
  d.baseline = 99;
  EXPECT_EQ(plan_text(&d, {}), "plan by tonight 100 %");
}

}  // namespace
}  // namespace ambervane::week
