#include <gtest/gtest.h>

#include <vector>

#include "core/budget.h"

namespace ambervane_core::budget {
namespace {

// Work days Monday to Friday at 15 a day (P 21); a 7-day window that began on Monday
// 10 March 2025; today is Wednesday 12 March, its third day.
const Pace kPace{15.0, WorkDays{31}};

Day wednesday(double last_week) {
  Day d;
  d.day = "2025-03-12";
  d.baseline = 60;
  d.last_week = last_week;
  d.week_resets_at = 1742169600;
  d.days = 7;
  d.plan_days = 3;
  d.past = {{"2025-03-11", 50, 32}};
  return d;
}

struct Expect {
  bool known;
  double used;
  double budget;
  int weekday;
  bool today;
  bool future;
  bool day_off;
};

void expect_columns(const std::vector<Column>& got, const std::vector<Expect>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].known, want[i].known);
    EXPECT_DOUBLE_EQ(got[i].used, want[i].used);
    EXPECT_DOUBLE_EQ(got[i].budget, want[i].budget);
    EXPECT_EQ(got[i].weekday, want[i].weekday);
    EXPECT_EQ(got[i].today, want[i].today);
    EXPECT_EQ(got[i].future, want[i].future);
    EXPECT_EQ(got[i].day_off, want[i].day_off);
  }
}

TEST(WeekColumns, ShowsTheWindowFromItsFirstDay) {
  // Tuesday's overspend of 18 is charged as 6 to Wednesday, Thursday and Friday.
  const std::vector<Expect> want = {
      // known, used, budget, weekday, today, future, day off
      {false, 0, 0, 0, false, false, false},   // Monday: no entry of its date
      {true, 50, 32, 1, false, false, false},  // Tuesday: from the history
      {true, 0, 15, 2, true, false, false},    // today
      {false, 0, 15, 3, false, true, false},   // Thursday: 21 less 6
      {false, 0, 15, 4, false, true, false},   // Friday
      {false, 0, 0, 5, false, true, true},     // Saturday
      {false, 0, 0, 6, false, true, true},     // Sunday
  };
  expect_columns(wednesday(60).week_columns(kPace), want);
}

TEST(WeekColumns, TodaysExcessLowersTheLaterDays) {
  const auto columns = wednesday(80).week_columns(kPace);
  ASSERT_EQ(columns.size(), 7U);
  EXPECT_DOUBLE_EQ(columns[2].used, 20);
  EXPECT_DOUBLE_EQ(columns[2].budget, 15);
  EXPECT_DOUBLE_EQ(columns[3].budget, 12.5);
  EXPECT_DOUBLE_EQ(columns[4].budget, 12.5);
  EXPECT_DOUBLE_EQ(columns[5].budget, 0);
}

TEST(WeekColumns, TodayLastWithoutAPositionOrForOtherWindows) {
  Day no_position = wednesday(60);
  no_position.plan_days = 0;
  Day month = wednesday(60);
  month.days = 30;
  month.plan_days = 3;
  for (const Day* d : {&no_position, &month}) {
    const auto columns = d->week_columns(kPace);
    ASSERT_EQ(columns.size(), 7U);
    EXPECT_TRUE(columns[6].today);
    EXPECT_EQ(columns[6].weekday, 2);  // Wednesday
    EXPECT_EQ(columns[0].weekday, 3);  // the Thursday before
    EXPECT_TRUE(columns[5].known);     // Tuesday from the history
    EXPECT_DOUBLE_EQ(columns[5].used, 50);
    for (const Column& c : columns) EXPECT_FALSE(c.future);
  }
}

TEST(WeekColumns, WithoutAWalkTheFutureIsThePlainPlan) {
  Day carried = wednesday(60);
  carried.carry = 4;
  const auto columns = carried.week_columns(kPace);
  ASSERT_EQ(columns.size(), 7U);
  EXPECT_DOUBLE_EQ(columns[2].used, 4);
  for (std::size_t i : {3U, 4U}) EXPECT_DOUBLE_EQ(columns[i].budget, 21) << i;
  for (std::size_t i : {5U, 6U}) EXPECT_DOUBLE_EQ(columns[i].budget, 0) << i;
}

TEST(WeekColumns, EmptyForATextThatIsNotADate) {
  Day d = wednesday(60);
  d.day = "Wednesday";
  EXPECT_TRUE(d.week_columns(kPace).empty());
}

}  // namespace
}  // namespace ambervane_core::budget
