/*
 * Checks the budget rules against one fixed seven-day window that starts at kMonday. The tests
 * cover parsing work-day names into a seven-bit mask, and rounding and limiting the daily
 * allowance. They cover the walk that replays earlier days of the window to find today's budget
 * and pushes overspending onto later work days, and the share and centre shown for a day. They
 * also cover advance_with, which moves a Day record on to a new reading and keeps a bounded
 * history. Most cases are built with the wednesday helper and kPace, so each expected figure can
 * be traced by hand from P = 21.
 */
#include "core/budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "budget_print.h"

namespace ambervane_core::budget {
namespace {

// The week used throughout: a 7-day window that began on Monday 10 March 2025 (UTC midnights
// stand in for local ones), daily allowance 15, work days Monday to Friday, so P is 21.
constexpr std::int64_t kMonday = 1741564800;  // 2025-03-10
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeekReset = kMonday + 7 * kDay;
// Bits 0 to 4 are mon to fri, as the Names test shows. Fifteen a day over seven days, shared by
// five work days, gives the 21 checked in the Allowance test.
const Pace kPace{15.0, WorkDays{31}};

// The day text and the offset are separate arguments, so callers must keep them consistent:
// "2025-03-12" goes with offset 2.
Today today_at(const char* day, int offset_from_monday) {
  return Today{day, kMonday + offset_from_monday * kDay};
}

// A Wednesday record of the window, third day.
Day wednesday(double baseline, double last_week, std::vector<Past> past = {}) {
  Day d;
  d.day = "2025-03-12";
  d.baseline = baseline;
  d.last_week = last_week;
  d.week_resets_at = kWeekReset;
  d.days = 7;
  // Plan position 3 in a 7-day window makes Wednesday the third day, so the walk puts today at
  // index 2 and replays Monday and Tuesday.
  d.plan_days = 3;
  d.past = std::move(past);
  return d;
}

// Names are trimmed, including the U+2003 space, and lowercased. Only three-letter names match:
// "monday", "mo" and "weekday" are skipped, and a duplicate sets its bit once. When nothing
// matches, the mask falls back to all seven days, 127.
TEST(WorkDays, FromNames) {
  struct Case {
    std::vector<std::string> names;
    unsigned bits;
  } cases[] = {
      {{" Mon ", "TUE", "wed"}, 7},
      {{"weekday", ""}, 127},
      {{}, 127},
      {{"sat", "sun"}, 96},
      {{"sun", "sun"}, 64},
      {{"\u2003fri\t", "monday"}, 16},
      {{"mo"}, 127},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WorkDays::from_names(c.names).bits, c.bits) << ::testing::PrintToString(c.names);
  }
}

TEST(WorkDays, Names) {
  using V = std::vector<std::string>;
  // names() always lists set bits in Monday-first order. 42 is bits 1, 3 and 5, tue thu sat, and
  // parsing those names gives 42 back.
  EXPECT_EQ(WorkDays{127}.names(), (V{"mon", "tue", "wed", "thu", "fri", "sat", "sun"}));
  EXPECT_EQ(WorkDays{0}.names(), V{});
  EXPECT_EQ(WorkDays{96}.names(), (V{"sat", "sun"}));
  EXPECT_EQ(WorkDays{0x80 | 1}.names(), V{"mon"});  // bit 7 is ignored
  EXPECT_EQ(WorkDays{0x80}.count(), 0U);
  EXPECT_EQ(WorkDays::from_names(WorkDays{42}.names()).bits, 42);
}

TEST(Centre, Text) {
  // The text is the bare number, the same for over and normal, so only the Centre kind tells them
  // apart.
  EXPECT_EQ(Centre::over(5).text(), "5");
  EXPECT_EQ(Centre::normal(0).text(), "0");
  EXPECT_EQ(Centre::normal(99).text(), "99");
}

// Values are rounded half away from zero, then held to 5..50: -12.5 becomes -13 and then 5, and 80
// becomes 50. Any non-finite value gives 15.
TEST(Allowance, RoundsHalvesAwayFromZeroAndLimits) {
  struct Case {
    double daily;
    double allowance;
  } cases[] = {
      {14.5, 15},
      {12.5, 13},
      {4, 5},
      {80, 50},
      {15, 15},
      {5.49, 5},
      {49.5, 50},
      {-12.5, 5},
      {std::nan(""), 15},
      {std::numeric_limits<double>::infinity(), 15},
      {-std::numeric_limits<double>::infinity(), 15},
  };
  for (const auto& c : cases) EXPECT_EQ(daily_allowance(c.daily), c.allowance) << c.daily;
  EXPECT_DOUBLE_EQ(work_day_budget(7, kPace), 21.0);
  // A window of zero days is budgeted as a one-day window.
  EXPECT_DOUBLE_EQ(work_day_budget(0, kPace), work_day_budget(1, kPace));
  EXPECT_DOUBLE_EQ(work_day_budget(7, Pace{15.0, WorkDays{0}}), 105.0);  // no work day: 1
}

TEST(Walk, CarriesWhatEarlierDaysLeft) {
  // Monday unrecorded takes fill 40 - 30; 11 left after Monday, 2 after Tuesday.
  const Day d = wednesday(40, 52, {{"2025-03-11", 30, 32}});
  const auto w = d.walk(kPace);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->today_index, 2U);
  EXPECT_DOUBLE_EQ(w->today_budget, 23.0);
  EXPECT_EQ(w->debt, std::vector<double>(7, 0.0));
  EXPECT_EQ(w->work, (std::vector<bool>{true, true, true, true, true, false, false}));
  EXPECT_DOUBLE_EQ(d.budget_in(kPace), 23.0);
  // Today's use is last_week minus baseline, 52 - 40 = 12.
  EXPECT_DOUBLE_EQ(d.used_today(), 12.0);
  // 12 of a 23 budget is a share of about 52.17, and the centre keeps the whole part, 52.
  EXPECT_NEAR(d.share_in(kPace), 52.17, 0.005);
  EXPECT_EQ(d.centre_in(kPace), Centre::normal(52));
}

TEST(Walk, SpreadsOverspendOverLaterWorkDays) {
  // Monday fills 60 - 50 = 10 and leaves 11, so Tuesday's budget is 32. Tuesday spent 50, and the
  // excess of 18 is split over Wednesday, Thursday and Friday at 6 each, which leaves today 21 - 6
  // = 15.
  const Day d = wednesday(60, 60, {{"2025-03-11", 50, 32}});
  const auto w = d.walk(kPace);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->debt, (std::vector<double>{0, 0, 6, 6, 6, 0, 0}));
  EXPECT_DOUBLE_EQ(d.budget_in(kPace), 15.0);
}

TEST(Walk, NoneWithoutPositionCarryOrDate) {
  // A walk needs a plan position, a carry of exactly zero and a date that parses. A NaN carry
  // fails too, because it never equals zero.
  Day no_position = wednesday(40, 52);
  no_position.plan_days = 0;
  Day carried = wednesday(40, 52);
  carried.carry = 0.5;
  Day not_a_date = wednesday(40, 52);
  not_a_date.day = "12 March";
  Day nan_carry = wednesday(40, 52);
  nan_carry.carry = std::nan("");
  for (const Day* d : {&no_position, &carried, &not_a_date, &nan_carry}) {
    EXPECT_FALSE(d->walk(kPace)) << d->day << " " << d->plan_days << " " << d->carry;
  }
  // A text that is not a date is budgeted as a work day.
  EXPECT_DOUBLE_EQ(not_a_date.budget_in(kPace), 21.0);
}

TEST(Walk, PositionBeyondWindowIsLastDay) {
  // Plan position 40 is clamped to the window's last index, 6.
  Day d = wednesday(0, 0);
  d.day = "2025-03-16";
  d.plan_days = 40;
  const auto w = d.walk(kPace);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->today_index, 6U);
}

// With no walk, the budget is P on a work day and 0 on Saturday the 15th or Sunday the 16th.
TEST(Budget, PlainPerDayWithoutWalk) {
  struct Case {
    const char* day;
    double budget;
  } cases[] = {{"2025-03-12", 21}, {"2025-03-15", 0}, {"2025-03-16", 0}, {"no date", 21}};
  for (const auto& c : cases) {
    Day d;
    d.day = c.day;
    EXPECT_DOUBLE_EQ(d.budget_in(kPace), c.budget) << c.day;
  }
}

TEST(Budget, DayOffShareAndCentre) {
  Day sunday;
  sunday.day = "2025-03-16";
  sunday.last_week = 2.1;
  // A day off has budget 0, so the share is measured against P. Use of 2.1 is a tenth of 21, which
  // gives 110, and over(10) shows the part beyond 100.
  EXPECT_NEAR(sunday.share_in(kPace), 110.0, 1e-9);
  EXPECT_EQ(sunday.centre_in(kPace), Centre::over(10));
  sunday.last_week = 0;
  EXPECT_EQ(sunday.share_in(kPace), 0.0);
  EXPECT_EQ(sunday.centre_in(kPace), Centre::normal(0));
  sunday.last_week = 100;  // far over on a day off: the number stops at 99
  EXPECT_EQ(sunday.centre_in(kPace), Centre::over(99));
}

TEST(Budget, CappedByWhatIsLeftOfTheWeek) {
  // With 50 a day the replay leaves 115 for today, but only 5 of the week are left.
  const Pace generous{50.0, WorkDays{31}};
  // At 50 a day P is 70. Monday fills 95 - 45 = 50 and leaves 20, Tuesday has 90 and leaves 45,
  // and today gets 70 + 45 = 115.
  Day d = wednesday(95, 95, {{"2025-03-11", 45, 70}});
  ASSERT_TRUE(d.walk(generous));
  EXPECT_DOUBLE_EQ(d.walk(generous)->today_budget, 115.0);
  // The budget is capped by what the window has left, 100 - 95 = 5.
  EXPECT_DOUBLE_EQ(d.budget_in(generous), 5.0);

  // A baseline of 100 or more leaves nothing of the week, so the budget is 0 whether or not the
  // baseline overshoots.
  for (double baseline : {100.0, 130.0}) {
    // Nothing left: the share is a hundred times the use, and at least 100.
    Day spent = wednesday(baseline, baseline + 1.5);
    EXPECT_EQ(spent.budget_in(kPace), 0.0) << baseline;
    EXPECT_DOUBLE_EQ(spent.share_in(kPace), 150.0) << baseline;
    EXPECT_EQ(spent.centre_in(kPace), Centre::over(50)) << baseline;
  }
  Day idle = wednesday(100, 100);
  EXPECT_EQ(idle.share_in(kPace), 100.0);
  EXPECT_EQ(idle.centre_in(kPace), Centre::over(0));
}

TEST(Budget, CentreThresholds) {
  // All seven days at 50 make P 50, capped at 100 - 0: the share is twice the use.
  const Pace pace{50.0, WorkDays{127}};
  struct Case {
    double share;
    Centre centre;
  } cases[] = {
      {0, Centre::normal(0)},          {50, Centre::normal(50)},
      {89.999999, Centre::normal(89)}, {89.9999999995, Centre::normal(90)},
      {99.99, Centre::normal(99)},     {99.9999999995, Centre::over(0)},
      {100, Centre::over(0)},          {150.5, Centre::over(50)},
      {199.99, Centre::over(99)},      {250, Centre::over(99)},
  };
  // A default Day with baseline 0 uses last_week entirely, so half the share as use against a
  // budget of 50 gives back the share. Values within about 1e-9 below a whole number round up,
  // which is why 99.9999999995 is already over(0) while 99.99 stays normal(99).
  for (const auto& c : cases) {
    Day d;
    d.day = "2025-03-12";
    d.last_week = c.share / 2;
    ASSERT_DOUBLE_EQ(d.budget_in(pace), 50.0);
    EXPECT_NEAR(d.share_in(pace), c.share, 1e-9);
    EXPECT_EQ(d.centre_in(pace), c.centre) << c.share;
  }
}

TEST(Advance, FirstReading) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> resets_at;
    double baseline;
    std::uint32_t plan_days;
  } cases[] = {
      {"window began at 09:00 today", kMonday + 2 * kDay + 9 * 3600 + 7 * kDay, 0, 1},
      {"reset 5 days 10 hours ahead", kMonday + 2 * kDay + 5 * kDay + 10 * 3600, 33, 3},
      {"reset at the end of the week", kWeekReset, 33, 3},
      {"reset long past", kMonday - 30 * kDay, 33, 7},
      {"no reset time", std::nullopt, 33, 0},
  };
  // With no earlier record, the reset time gives the plan position. If the window began today at
  // 09:00, day 1 starts from zero use. A reset 5 days 10 hours ahead means day 3, which starts
  // from the reading 33. A reset long past clamps to day 7, and no reset time gives no position.
  for (const auto& c : cases) {
    const Day d =
        advance_with(std::nullopt, today_at("2025-03-12", 2), {c.resets_at, 33}, 7, kPace);
    EXPECT_EQ(d.day, "2025-03-12") << c.name;
    EXPECT_EQ(d.baseline, c.baseline) << c.name;
    EXPECT_EQ(d.plan_days, c.plan_days) << c.name;
    EXPECT_EQ(d.carry, 0.0) << c.name;
    EXPECT_EQ(d.last_week, 33.0) << c.name;
    EXPECT_EQ(d.week_resets_at, c.resets_at) << c.name;
    EXPECT_FALSE(d.warned) << c.name;
    EXPECT_TRUE(d.past.empty()) << c.name;
  }
  // A window length of 0 is stored as 1 day.
  EXPECT_EQ(advance_with(std::nullopt, today_at("2025-03-12", 2), {}, 0, kPace).days, 1U);
}

TEST(Advance, NewDayInTheSameWindow) {
  Day tuesday;
  tuesday.day = "2025-03-11";
  tuesday.baseline = 10;
  tuesday.last_week = 40;
  tuesday.week_resets_at = kWeekReset;
  tuesday.plan_days = 2;
  tuesday.warned = true;
  // Closing Tuesday records its use 40 - 10 = 30 against its walked budget of 32. The reading from
  // Tuesday becomes Wednesday's baseline, the warning is cleared and the plan position goes up by
  // one.
  const Day d = advance_with(tuesday, today_at("2025-03-12", 2), {kWeekReset, 45}, 7, kPace);
  EXPECT_EQ(d.baseline, 40.0);
  EXPECT_EQ(d.carry, 0.0);
  EXPECT_FALSE(d.warned);
  EXPECT_EQ(d.last_week, 45.0);
  EXPECT_EQ(d.plan_days, 3U);
  EXPECT_EQ(d.past, (std::vector<Past>{{"2025-03-11", 30, 32}}));
}

TEST(Advance, NewDayInANewWindowStartsFromTheReading) {
  Day sunday;
  sunday.day = "2025-03-16";
  sunday.last_week = 90;
  sunday.week_resets_at = kWeekReset;
  sunday.plan_days = 7;
  const std::int64_t next_reset = kWeekReset + 7 * kDay;
  // The reset moved a week on, so Sunday closes with its full use of 90, and Monday is day 1 of a
  // new window.
  const Day d = advance_with(sunday, today_at("2025-03-17", 7), {next_reset, 4}, 7, kPace);
  EXPECT_EQ(d.baseline, 0.0);  // the window began at today's midnight
  EXPECT_EQ(d.plan_days, 1U);
  ASSERT_EQ(d.past.size(), 1U);
  EXPECT_EQ(d.past[0].used, 90.0);
}

TEST(Advance, ResetDuringTheDayKeepsTodaysUseAsCarry) {
  Day before = wednesday(80, 95);
  before.warned = true;
  // The reset moved on during the day, so the 95 - 80 = 15 used before it becomes the carry. The
  // warning stays set, and use today is 3 + 15 = 18.
  const Day d =
      advance_with(before, today_at("2025-03-12", 2), {kWeekReset + 7 * kDay, 3}, 7, kPace);
  EXPECT_EQ(d.baseline, 0.0);
  EXPECT_EQ(d.carry, 15.0);
  EXPECT_TRUE(d.warned);
  EXPECT_DOUBLE_EQ(d.used_today(), 18.0);
  // A nonzero carry turns the walk off, so the budget falls back to plain P.
  EXPECT_FALSE(d.walk(kPace));
  EXPECT_DOUBLE_EQ(d.budget_in(kPace), 21.0);
}

// The same day keeps its baseline and carry unless the window changed. A reset shift of up to 3600
// seconds, or a fall of 0.4 with no reset time, counts as the same window. A larger shift or a
// fall of 0.6 moves the 52 - 40 = 12 used into the carry, 2 + 12 = 14.
TEST(Advance, SameDayChecks) {
  Day before = wednesday(40, 52);
  before.carry = 2;
  before.warned = true;
  struct Case {
    const char* name;
    usage::Gauge week;
    std::uint32_t days;
    std::optional<std::int64_t> previous_reset;
    double baseline;
    double carry;
  } cases[] = {
      {"same window", {kWeekReset, 55}, 7, kWeekReset, 40, 2},
      {"reset moved by an hour", {kWeekReset + 3600, 55}, 7, kWeekReset, 40, 2},
      {"reset moved by more", {kWeekReset + 3601, 55}, 7, kWeekReset, 0, 14},
      {"window length changed", {kWeekReset, 55}, 30, kWeekReset, 55, 14},
      {"no reset, small fall", {std::nullopt, 51.6}, 7, kWeekReset, 40, 2},
      {"no reset, large fall", {std::nullopt, 51.4}, 7, kWeekReset, 0, 14},
      {"no old reset, rise", {kWeekReset, 60}, 7, std::nullopt, 40, 2},
  };
  for (const auto& c : cases) {
    Day prev = before;
    prev.week_resets_at = c.previous_reset;
    const Day d = advance_with(prev, today_at("2025-03-12", 2), c.week, c.days, kPace);
    EXPECT_EQ(d.baseline, c.baseline) << c.name;
    EXPECT_EQ(d.carry, c.carry) << c.name;
    EXPECT_TRUE(d.warned) << c.name;
    EXPECT_TRUE(d.past.empty()) << c.name;
  }
}

TEST(Advance, FallbackSameWindowTestAcrossDays) {
  Day tuesday;
  tuesday.day = "2025-03-11";
  tuesday.baseline = 30;
  tuesday.last_week = 40;
  // Without reset times, a fall of 0.4 from yesterday's 40 keeps the window and takes 40 as the
  // baseline. A fall of 0.6 counts as a new window that starts at the reading 39.4.
  for (const auto& [used, baseline] : {std::pair{39.6, 40.0}, std::pair{39.4, 39.4}}) {
    const Day d = advance_with(tuesday, today_at("2025-03-12", 2), {std::nullopt, used}, 7, kPace);
    EXPECT_EQ(d.baseline, baseline) << used;
  }
}

TEST(Advance, HistoryKeepsFourteenDistinctDays) {
  std::optional<Day> d;
  for (int i = 0; i < 30; ++i) {
    const auto day = shift_date("2025-03-01", i);
    ASSERT_TRUE(day);
    // Each step is a new day, so one day is closed into the history each time, and the oldest
    // entries are dropped beyond kMaxPast.
    d = advance_with(d, Today{*day, kMonday + (i - 9) * kDay}, {std::nullopt, 1.0 * i}, 7, kPace);
    EXPECT_LE(d->past.size(), kMaxPast);
  }
  ASSERT_EQ(d->past.size(), kMaxPast);
  // Today is 2025-03-30, so the last closed day is the 29th, and fourteen entries reach back to
  // the 16th.
  EXPECT_EQ(d->past.front().day, "2025-03-16");
  EXPECT_EQ(d->past.back().day, "2025-03-29");

  // Closing a day already in the history replaces its entry.
  Day again = wednesday(40, 50, {{"2025-03-11", 1, 1}, {"2025-03-12", 3, 3}});
  const Day next = advance_with(again, today_at("2025-03-13", 3), {kWeekReset, 50}, 7, kPace);
  ASSERT_EQ(next.past.size(), 2U);
  EXPECT_EQ(next.past[0].day, "2025-03-11");
  EXPECT_EQ(next.past[1].day, "2025-03-12");
  // Wednesday closes with use 50 - 40 = 10, which replaces the 3 stored for it earlier.
  EXPECT_EQ(next.past[1].used, 10.0);
}

TEST(Advance, OutsideValuesDoNotOverflow) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kDaysMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::int64_t start;
    std::int64_t resets_at;
    std::optional<std::int64_t> previous_reset;
    std::uint32_t days;
    std::uint32_t plan_days;
  } cases[] = {
      // The reset lies ever so far after today: today is the window's first day.
      {kMin, kMax, kMin, kDaysMax, 1},
      // The reset lies ever so far before today: today is the window's last day.
      {kMax, kMin, kMax, kDaysMax, kDaysMax},
      {0, kMin, kMax, 7, 7},
      {kMin, kMin, std::nullopt, 1, 1},
      {kMax, kMax, kMin, 7, 7},
  };
  for (const auto& c : cases) {
    Day prev = wednesday(1, 2);
    prev.week_resets_at = c.previous_reset;
    // Times at the edges of int64 must still yield a clamped plan position, and the window length
    // is stored as it was passed.
    const Day d = advance_with(prev, Today{"2025-03-12", c.start}, {c.resets_at, 3}, c.days, kPace);
    EXPECT_EQ(d.plan_days, c.plan_days) << c.start << " " << c.resets_at;
    EXPECT_EQ(d.days, c.days);
  }
}

TEST(LongWindows, BoundedWalk) {
  constexpr auto kDaysMax = std::numeric_limits<std::uint32_t>::max();
  // A month-long window still replays in full.
  Day month = wednesday(10, 12);
  month.days = 30;
  month.plan_days = 20;
  const auto w = month.walk(kPace);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->debt.size(), 30U);
  // Plan position 20 puts today at index 19 of a 30-entry walk.
  EXPECT_EQ(w->today_index, 19U);

  Day year = month;
  year.days = kMaxWalkDays;
  year.plan_days = kMaxWalkDays;
  ASSERT_TRUE(year.walk(kPace));

  // Beyond the bound the walk is none, and nothing is sized by the length.
  for (std::uint32_t days : {kMaxWalkDays + 1, kDaysMax}) {
    Day huge = month;
    huge.days = days;
    huge.plan_days = days;
    EXPECT_FALSE(huge.walk(kPace)) << days;
    // Past kMaxWalkDays the budget falls back to the plain work-day figure, the chart stays seven
    // columns and advancing still closes one day.
    EXPECT_DOUBLE_EQ(huge.budget_in(kPace), work_day_budget(days, kPace));
    EXPECT_EQ(huge.week_columns(kPace).size(), 7U);
    const Day next = advance_with(huge, today_at("2025-03-13", 3), {kWeekReset, 20}, days, kPace);
    EXPECT_EQ(next.past.size(), 1U);
  }
}

TEST(Spread, OverLaterWorkDaysOnly) {
  std::vector<double> debt(5, 1.0);
  const std::vector<bool> work{true, true, false, true, true};
  // An excess of 4 from index 1 is split evenly over the later work days: index 2 is a day off, so
  // 3 and 4 get 2 each.
  spread(debt, work, 1, 4.0);
  EXPECT_EQ(debt, (std::vector<double>{1, 1, 1, 3, 3}));
  spread(debt, work, 4, 9.0);  // no target: dropped
  EXPECT_EQ(debt, (std::vector<double>{1, 1, 1, 3, 3}));
  // An index past the end also leaves the debts unchanged.
  spread(debt, work, 100, 9.0);
  EXPECT_EQ(debt, (std::vector<double>{1, 1, 1, 3, 3}));
}

TEST(ShiftDate, Table) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* day;
    std::int64_t n;
    std::optional<std::string> out;
  } cases[] = {
      {"2025-03-12", -2, "2025-03-10"},
      {"2024-12-31", 1, "2025-01-01"},
      {"2024-02-28", 1, "2024-02-29"},
      {"2025-03-12", 0, "2025-03-12"},
      {"2025-03-12", 365, "2026-03-12"},
      {"9999-12-31", 1, std::nullopt},
      {"0000-01-01", -1, std::nullopt},
      {"2025-03-12", kMax, std::nullopt},
      {"2025-03-12", kMin, std::nullopt},
      {"2025-3-12", 1, std::nullopt},
      {"", 1, std::nullopt},
  };
  // Dates must be strict zero-padded YYYY-MM-DD within years 0000..9999. An out-of-range result,
  // or a shift of int64 min or max, gives nullopt instead of wrapping.
  for (const auto& c : cases) EXPECT_EQ(shift_date(c.day, c.n), c.out) << c.day << " " << c.n;
}

}  // namespace
}  // namespace ambervane_core::budget
