// The popover's page texts and page choice as functions of the state and the time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <limits>

#include "app/popover.h"

namespace ambervane::popover {
namespace {

using ambervane_core::budget::Day;
using ambervane_core::usage::Gauge;
using ambervane_core::usage::Usage;
using state::Problem;
using state::Provider;
using state::SignIn;
using tessary_popover::card::Kind;
using tessary_popover::card::Row;

constexpr std::int64_t kNow = 1'765'800'000;  // Monday 15 December 2025, 12:00 UTC
// The extreme instants check that time differences neither overflow nor crash the formatting.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The light theme's text colour. The today row's dot is expected to use it in every MainRows case.
const tessary_popover::Colour kText = tessary_popover::Colours::light().text;

// Local times are read in UTC here.
class InUtc : public ::testing::Test {
 protected:
  // TZ is set and never restored, so any later test in the same process also sees UTC.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// The session resets 1800 s after kNow, which gives the "resets in 30 min" detail. The week resets
// one day later, on Tuesday at 12:00.
Usage reading(double week, std::optional<double> session, std::int64_t at = kNow) {
  Usage u;
  u.week = Gauge{kNow + 86400, week};
  if (session) u.session = Gauge{kNow + 1800, *session};
  u.at = at;
  return u;
}

// Tuesday 16 December 2025 without a walk: with 16 % a day and every day a work day, today's
// budget is 16.
Day day_using(double used) {
  Day d;
  d.day = "2025-12-16";
  d.baseline = 10.0;
  // The use today is last_week − baseline, so it equals `used`.
  d.last_week = 10.0 + used;
  d.days = 7;
  d.plan_days = 0;
  return d;
}

state::State claude_with(std::optional<Usage> u, std::optional<Day> d = std::nullopt) {
  state::State s;
  // The daily budget of 16 is what every "budget 16 %" text and today percentage below is measured
  // against.
  s.daily_budget = 16.0;
  s.claude = std::move(u);
  s.days.claude = std::move(d);
  return s;
}

// Finds a row by id. std::get throws if that row is not a Value. A missing row yields the static
// placeholder, whose label "absent" stands for "no row" in the expectations.
const Kind::Value& value_of(const std::vector<Row>& rows, std::string_view id) {
  for (const Row& r : rows) {
    if (r.id == id) return std::get<Kind::Value>(r.kind.v);
  }
  static const Kind::Value none{"absent", "", "", {}, {}, false};
  return none;
}

// A problem's text wins over the age of the reading. Ages round down: 59 s is "just now", 3599 s
// is 59 min, and 86399 s is 23 h. Future stamps read as "just now". The age from kMin is capped at
// kMax seconds rather than overflowing. When Codex is shown, only the presence of Codex limits
// counts, and a Claude problem is ignored.
TEST(Updated, ProblemsWinThenTheAgeOfTheReading) {
  const struct {
    const char* what;
    Provider shown;
    std::optional<Problem> problem;
    bool reading;
    std::int64_t at;
    std::string text;
  } cases[] = {
      {"not signed in", Provider::Claude, Problem::not_signed_in(), true, kNow, "Not signed in"},
      {"refused", Provider::Claude, Problem::refused(), true, kNow, "Sign-in expired"},
      {"keychain", Provider::Claude, Problem::keychain("x"), false, kNow,
       "Keychain refused access"},
      {"network", Provider::Claude, Problem::network("dns"), true, kNow, "No connection"},
      {"no reading yet", Provider::Claude, std::nullopt, false, kNow, "Reading…"},
      {"59 s", Provider::Claude, std::nullopt, true, kNow - 59, "Updated just now"},
      {"60 s", Provider::Claude, std::nullopt, true, kNow - 60, "Updated 1 min ago"},
      {"3599 s", Provider::Claude, std::nullopt, true, kNow - 3599, "Updated 59 min ago"},
      {"3600 s", Provider::Claude, std::nullopt, true, kNow - 3600, "Updated 1 h ago"},
      {"86399 s", Provider::Claude, std::nullopt, true, kNow - 86399, "Updated 23 h ago"},
      {"one day", Provider::Claude, std::nullopt, true, kNow - 86400, "Updated 1 days ago"},
      {"from the future", Provider::Claude, std::nullopt, true, kNow + 5000, "Updated just now"},
      {"from the far future", Provider::Claude, std::nullopt, true, kMax, "Updated just now"},
      {"from the far past", Provider::Claude, std::nullopt, true, kMin,
       "Updated " + std::to_string(kMax / 86400) + " days ago"},
      {"codex without limits", Provider::Codex, Problem::refused(), false, kNow, "Reading…"},
      {"codex limits, a Claude problem aside", Provider::Codex, Problem::refused(), true,
       kNow - 120, "Updated 2 min ago"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state::State s;
    s.shown = c.shown;
    s.problem = c.problem;
    if (c.reading) {
      (c.shown == Provider::Codex ? s.codex.limits : s.claude) = reading(10, 5, c.at);
    }
    EXPECT_EQ(updated(s, kNow), c.text);
  }
}

// Session times round up to whole minutes: 30 s gives 1 min, and 3541 s gives 60 min, shown as "1
// h 0 min". A reset that is now or past reads "resetting". The kMax/kMin difference is capped at
// kMax, which gives the huge hour count.
TEST_F(InUtc, ResetTexts) {
  const struct {
    std::optional<std::int64_t> reset;
    std::int64_t now;
    std::string session;
  } sessions[] = {
      {kNow + 30, kNow, "resets in 1 min"},
      {kNow + 3540, kNow, "resets in 59 min"},
      {kNow + 3541, kNow, "resets in 1 h 0 min"},
      {kNow + 7200, kNow, "resets in 2 h 0 min"},
      {kNow, kNow, "resetting"},
      {kNow - 5, kNow, "resetting"},
      {std::nullopt, kNow, "not started"},
      {kMax, kMin, "resets in 2562047788015215 h 30 min"},
      {kMin, kMax, "resetting"},
  };
  for (const auto& c : sessions) EXPECT_EQ(session_detail(c.reset, c.now), c.session);

  const struct {
    std::optional<std::int64_t> reset;
    std::uint32_t days;
    std::string text;
  } weeks[] = {
      {kNow, 7, "resets Mon 12:00"},    {kNow + 86400 + 65, 7, "resets Tue 12:01"},
      {kNow, 8, "resets 15 Dec"},       {kNow + 20 * 86400, 4294967295U, "resets 4 Jan"},
      {std::nullopt, 7, "not started"}, {kMax, 7, "not started"},  // outside the calendar
      {kMin, 30, "not started"},
  };
  for (const auto& c : weeks) EXPECT_EQ(week_reset(c.reset, c.days), c.text);
}

// Percentages round to a whole number. The budget figure keeps one decimal only when it is not
// zero: 12.96 gives 13, 12.9 stays 12.9, and 0.04 gives 0. Non-finite values print a dash.
TEST(Figures, PercentAndBudget) {
  const struct {
    double v;
    const char* percent;
    const char* budget;
  } cases[] = {
      {12.96, "13 %", "13"},
      {12.9, "13 %", "12.9"},
      {15.0, "15 %", "15"},
      {0.04, "0 %", "0"},
      {-3.0, "-3 %", "-3"},
      {std::numeric_limits<double>::quiet_NaN(), "–", "–"},
      {std::numeric_limits<double>::infinity(), "–", "–"},
      {-std::numeric_limits<double>::infinity(), "–", "–"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent(c.v), c.percent) << c.v;
    EXPECT_EQ(budget_figure(c.v), c.budget) << c.v;
  }
  // 1e300 has 301 digits, and the " %" suffix makes 303 characters.
  EXPECT_EQ(percent(1e300).size(), 303u) << "huge values print in full, without a crash";
}

// The today value is use / budget: 4 / 16 = 25 %. A value of 99.95 % shows as "99 %", while
// 99.9999999995 % shows as "100 %", and only a full 16 turns the row red. A reading adds the
// chevron. A 10-day window relabels the week row and shows a date. A missing session window
// removes the session row.
TEST_F(InUtc, MainRows) {
  Usage ten_days = reading(42.4, 7.6);
  ten_days.days = 10;
  Usage no_session = reading(42.4, std::nullopt);
  const struct {
    const char* what;
    state::State s;
    // week label, detail, value; session detail, value ("absent" label: no row); today
    // detail, value, red, chevron
    std::string week_label, week_detail, week_value;
    std::string session_label, session_detail, session_value;
    std::string today_detail, today_value;
    bool red, chevron;
  } cases[] = {
      {"nothing at all", claude_with(std::nullopt), "Week", "", "–", "Session", "", "–",
       "0.0 % of the week · budget 16 %", "–", false, false},
      {"a day record without a reading", claude_with(std::nullopt, day_using(4.0)), "Week", "", "–",
       "Session", "", "–", "4.0 % of the week · budget 16 %", "–", false, false},
      {"a reading", claude_with(reading(42.4, 7.6), day_using(4.0)), "Week", "resets Tue 12:00",
       "42 %", "Session", "resets in 30 min", "8 %", "4.0 % of the week · budget 16 %", "25 %",
       false, true},
      {"a 10-day window", claude_with(ten_days, day_using(4.0)), "10 days", "resets 16 Dec", "42 %",
       "Session", "resets in 30 min", "8 %", "4.0 % of 10 days · budget 16 %", "25 %", false, true},
      {"no session window", claude_with(no_session), "Week", "resets Tue 12:00", "42 %", "absent",
       "", "", "0.0 % of the week · budget 16 %", "0 %", false, true},
      {"99.95 % of the budget", claude_with(reading(1, 1), day_using(15.992)), "Week",
       "resets Tue 12:00", "1 %", "Session", "resets in 30 min", "1 %",
       "16.0 % of the week · budget 16 %", "99 %", false, true},
      {"just under 100 %", claude_with(reading(1, 1), day_using(16 * 0.999999999995)), "Week",
       "resets Tue 12:00", "1 %", "Session", "resets in 30 min", "1 %",
       "16.0 % of the week · budget 16 %", "100 %", false, true},
      {"100 %", claude_with(reading(1, 1), day_using(16)), "Week", "resets Tue 12:00", "1 %",
       "Session", "resets in 30 min", "1 %", "16.0 % of the week · budget 16 %", "100 %", true,
       true},
      {"bad numbers",
       claude_with(reading(std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::infinity())),
       "Week", "resets Tue 12:00", "–", "Session", "resets in 30 min", "–",
       "0.0 % of the week · budget 16 %", "0 %", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Row> rows = main_rows(c.s, kNow, kText);
    const auto& week = value_of(rows, "week");
    EXPECT_EQ(week.label, c.week_label);
    EXPECT_EQ(week.detail, c.week_detail);
    EXPECT_EQ(week.value, c.week_value);
    // The week row always carries a dot, even when there is no reading.
    EXPECT_TRUE(week.dot.has_value());
    const auto& session = value_of(rows, "session");
    EXPECT_EQ(session.label, c.session_label);
    EXPECT_EQ(session.detail, c.session_detail);
    EXPECT_EQ(session.value, c.session_value);
    const auto& today = value_of(rows, "today");
    EXPECT_EQ(today.detail, c.today_detail);
    EXPECT_EQ(today.value, c.today_value);
    EXPECT_EQ(today.tint.has_value(), c.red);
    EXPECT_EQ(today.chevron, c.chevron);
    EXPECT_EQ(today.dot, kText);
  }
}

// The raw plan string shows as " · Max 20×". A refused sign-in hides the reading and the plan,
// while a network problem keeps them. With Codex shown and no Codex limits, there is no reading to
// show.
TEST(Rows, TitleAndReadingFollowTheShownProvider) {
  state::State s = claude_with(reading(1, 1));
  s.claude->plan = "default_claude_max_20x";
  EXPECT_EQ(title_of(s).name, "Claude");
  EXPECT_EQ(title_of(s).plan, " · Max 20×");
  s.problem = Problem::refused();
  EXPECT_EQ(shown_reading(s), nullptr) << "a refused sign-in hides the last reading";
  EXPECT_EQ(title_of(s).plan, "");
  s.problem = Problem::network("dns");
  EXPECT_NE(shown_reading(s), nullptr) << "a network problem keeps it";
  s.shown = Provider::Codex;
  EXPECT_EQ(title_of(s).name, "Codex");
  EXPECT_EQ(shown_reading(s), nullptr);
}

// Page numbers 0 and 1 both give Settings. The Week page is given only when the shown provider has
// a reading that may be displayed. A refused Claude sign-in leads to the SignIn page even with an
// old reading. A keychain problem stays on Main.
TEST(PageChoice, Table) {
  const struct {
    const char* what;
    std::uint8_t page;
    bool week_open;
    Provider shown;
    bool claude, codex;
    std::optional<Problem> problem;
    SignIn sign_in;
    PageChoice choice;
  } cases[] = {
      {"settings, login off",
       0,
       true,
       Provider::Claude,
       false,
       false,
       std::nullopt,
       {},
       {Page::Settings, true}},
      {"settings, login on",
       1,
       false,
       Provider::Codex,
       false,
       false,
       std::nullopt,
       {},
       {Page::Settings, false}},
      {"codex main", 2, false, Provider::Codex, false, true, std::nullopt, {}, {Page::Main, false}},
      {"codex empty",
       2,
       false,
       Provider::Codex,
       true,
       false,
       std::nullopt,
       {},
       {Page::CodexEmpty, false}},
      {"claude waiting for the browser",
       2,
       false,
       Provider::Claude,
       true,
       false,
       std::nullopt,
       SignIn::waiting("https://x"),
       {Page::SignIn, false}},
      {"claude refused",
       2,
       false,
       Provider::Claude,
       true,
       false,
       Problem::refused(),
       {},
       {Page::SignIn, false}},
      {"claude keychain problem",
       2,
       false,
       Provider::Claude,
       true,
       false,
       Problem::keychain("k"),
       {},
       {Page::Main, false}},
      {"claude start state",
       2,
       false,
       Provider::Claude,
       false,
       false,
       std::nullopt,
       {},
       {Page::Main, false}},
      {"codex week", 2, true, Provider::Codex, false, true, std::nullopt, {}, {Page::Week, true}},
      {"codex week without limits closes",
       2,
       true,
       Provider::Codex,
       true,
       false,
       std::nullopt,
       {},
       {Page::CodexEmpty, false}},
      {"claude week",
       2,
       true,
       Provider::Claude,
       true,
       false,
       Problem::network("x"),
       {},
       {Page::Week, true}},
      {"claude week, refused with an old reading",
       2,
       true,
       Provider::Claude,
       true,
       false,
       Problem::refused(),
       {},
       {Page::SignIn, false}},
      {"claude week without a reading",
       2,
       true,
       Provider::Claude,
       false,
       false,
       std::nullopt,
       {},
       {Page::Main, false}},
      {"claude week during a sign-in keeps the reading",
       2,
       true,
       Provider::Claude,
       true,
       false,
       std::nullopt,
       SignIn::failed(),
       {Page::Week, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state::State s;
    s.shown = c.shown;
    if (c.claude) s.claude = reading(1, 1);
    if (c.codex) s.codex.limits = reading(1, 1);
    s.problem = c.problem;
    s.sign_in = c.sign_in;
    // State is rebuilt per case, and only the fields in the table are set.
    EXPECT_EQ(choose_page(c.page, c.week_open, s), c.choice);
  }
}

// Each colour channel becomes channel × 255 / alpha, rounded to the nearest integer and capped at
// 255. For example, 36 × 255 / 64 ≈ 143.4 gives 143, and 10 × 255 / 100 = 25.5 gives 26. Alpha 0
// leaves zeros, alpha 255 changes nothing, and 200 × 255 / 100 = 510 is held at 255.
TEST(Rings, UnpremultiplyRestoresStraightColours) {
  std::vector<std::uint8_t> px{
      36,  36,  37, 64,   // a quarter-opacity grey
      0,   0,   0,  0,    // transparent
      229, 103, 62, 255,  // opaque: unchanged
      200, 10,  0,  100,  // a channel above alpha (not premultiplied): held at 255
  };
  unpremultiply(px);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{143, 143, 147, 64, 0, 0, 0, 0, 229, 103, 62, 255, 255,
                                           26, 0, 100}));
}

}  // namespace
}  // namespace ambervane::popover
