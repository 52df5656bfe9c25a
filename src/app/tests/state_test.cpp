/*
 * Tests the shared State that picks the provider whose icon is shown and builds that icon. With
 * the Auto setting, choose(ms) prefers the usable provider whose reading moved most recently. It
 * stays with Claude when both or neither moved, and holds a new choice for 3000 ms after a switch
 * unless the held provider becomes unusable. A fixed setting is returned directly. icon(now)
 * builds rings, mark and palette from the shown provider's reading, its day record, the Claude
 * problem and at_zero. Movement is measured against the reading seen on the previous usable pass,
 * so tests change readings between calls.
 */
#include "app/state.h"

#include <gtest/gtest.h>

#include <vector>

namespace ambervane::state {
namespace {

using ambervane_core::budget::Centre;
using ambervane_core::budget::Day;
using ambervane_core::icon::Icon;
using ambervane_core::icon::Mark;
using ambervane_core::icon::Palette;
using ambervane_core::usage::Gauge;
using ambervane_core::usage::Usage;

constexpr std::int64_t kNow = 1'741'780'800;  // seconds

// The week resets one day after kNow and the session one hour after; a nullopt session leaves the
// reading without a session gauge.
Usage reading(double week, std::optional<double> session = 5.0, std::int64_t at = kNow) {
  Usage u;
  u.week = Gauge{kNow + 86400, week};
  if (session) u.session = Gauge{kNow + 3600, *session};
  u.at = at;
  return u;
}

// A record of Wednesday 12 March 2025 without a walk: with 15 % a day and every day a work day
// today's budget is 15, so a use of `used` shows used / 15 × 100.
Day day_using(double used) {
  Day d;
  d.day = "2025-03-12";
  d.baseline = 40.0;
  d.carry = 0.0;
  // With used 12 this shows 80; with used 20 it shows 133, which the icon test expects as
  // Centre::over(33).
  d.last_week = 40.0 + used;
  d.days = 7;
  d.plan_days = 0;
  return d;
}

void set_codex(State& s, std::optional<Usage> limits) {
  s.codex.limits = std::move(limits);
}

// Provider choice: one pass after another, each with its time and what changed before it.
struct Pass {
  std::int64_t at_ms;
  void (*change)(State&);
  Provider shown;
  std::optional<std::int64_t> hold_end;
};

// For each pass the change is applied before choose, and then the return value, shown and hold_end
// are all checked.
void run_passes(State& s, const std::vector<Pass>& passes) {
  for (const Pass& p : passes) {
    SCOPED_TRACE(p.at_ms);
    if (p.change) p.change(s);
    EXPECT_EQ(s.choose(p.at_ms), p.shown);
    EXPECT_EQ(s.shown, p.shown);
    EXPECT_EQ(s.hold_end(), p.hold_end);
  }
}

State both_usable() {
  State s;
  s.claude = reading(10);
  set_codex(s, reading(20));
  return s;
}

TEST(StateChoice, BothUsableAndStillGoToClaude) {
  State s = both_usable();
  // Neither provider moved: Claude is shown and there is no hold.
  run_passes(s, {{0, nullptr, Provider::Claude, {}}, {10'000, nullptr, Provider::Claude, {}}});
  // Both moved in the same millisecond: Claude.
  run_passes(s, {{20'000,
                  [](State& t) {
                    t.claude->week.used = 11;
                    t.codex.limits->week.used = 21;
                  },
                  Provider::Claude,
                  {}}});
}

TEST(StateChoice, LatestMovementWinsAfterTheHold) {
  State s = both_usable();
  run_passes(s,
             {
                 {0, nullptr, Provider::Claude, {}},
                 {10'000, [](State& t) { t.codex.limits->week.used = 21; }, Provider::Codex, {}},
                 // Claude moves 1 s later: held until 3000 ms after the switch.
                 {11'000, [](State& t) { t.claude->session->used = 6; }, Provider::Codex, 13'000},
                 {12'999, nullptr, Provider::Codex, 13'000},
                 {13'000, nullptr, Provider::Claude, {}},
             });
  // Once the hold ends, Claude becomes the candidate and switched_at records 13,000 as the time of
  // the switch.
  EXPECT_EQ(s.candidate, Provider::Claude);
  EXPECT_EQ(s.switched_at, 13'000);
}

TEST(StateChoice, HeldProviderThatBecomesUnusableIsLeftAtOnce) {
  State s = both_usable();
  run_passes(s, {
                    {0, nullptr, Provider::Claude, {}},
                    {10'000, [](State& t) { t.codex.limits->week.used = 21; }, Provider::Codex, {}},
                    {11'000, [](State& t) { set_codex(t, std::nullopt); }, Provider::Claude, {}},
                });
}

TEST(StateChoice, UsabilityDecidesWhenOnlyOneCanBeRead) {
  struct Case {
    const char* name;
    bool claude_reading;
    std::optional<Problem> problem;
    bool codex_limits;
    Provider shown;
  };
  // A not-signed-in or refused problem makes the Claude reading unusable, so Codex wins whenever
  // it has limits.
  const std::vector<Case> cases = {
      {"nothing usable", false, std::nullopt, false, Provider::Claude},
      {"only Codex", false, std::nullopt, true, Provider::Codex},
      {"only Claude", true, std::nullopt, false, Provider::Claude},
      {"Claude signed out", true, Problem::not_signed_in(), true, Provider::Codex},
      {"Claude refused", true, Problem::refused(), true, Provider::Codex},
      // A keychain or network problem leaves the last reading usable: both usable, no movement.
      {"Claude keychain problem", true, Problem::keychain("x"), true, Provider::Claude},
      {"Claude offline", true, Problem::network("offline"), true, Provider::Claude},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    if (c.claude_reading) s.claude = reading(10);
    s.problem = c.problem;
    if (c.codex_limits) set_codex(s, reading(20));
    EXPECT_EQ(s.choose(0), c.shown);
  }
}

TEST(StateChoice, FixedSettingIgnoresUsabilityAndHold) {
  State s = both_usable();
  s.provider = Choice::Codex;
  // Without Codex limits a fixed Codex setting still shows Codex.
  set_codex(s, std::nullopt);
  EXPECT_EQ(s.choose(0), Provider::Codex);
  EXPECT_EQ(s.switched_at, 0);  // a switch is noted for every setting
  s.provider = Choice::Claude;
  EXPECT_EQ(s.choose(1), Provider::Claude);
  EXPECT_EQ(s.hold_end(), std::nullopt);
  // Setting Codex without Codex limits: the icon is stale with empty rings in Codex colours.
  s.provider = Choice::Codex;
  s.choose(2);
  EXPECT_EQ(s.icon(kNow), (Icon{0.0, 0.0, Mark::stale(), Palette::codex()}));
}

TEST(StateChoice, MovementIsNotComparedAcrossAnUnusablePass) {
  State s;
  s.claude = reading(10);
  s.choose(0);
  // A refused pass clears seen, so the reading after it is only recorded and not compared.
  s.problem = Problem::refused();
  s.choose(1000);
  EXPECT_FALSE(s.claude_activity.seen);
  s.problem.reset();
  s.claude->week.used = 30;
  s.choose(2000);
  EXPECT_TRUE(s.claude_activity.seen);
  EXPECT_EQ(s.claude_activity.week, 30.0);
  // The first usable pass after the gap stores week 30 without a change time; only the move to
  // 30.5 sets changed_at.
  EXPECT_EQ(s.claude_activity.changed_at, std::nullopt);
  s.claude->week.used = 30.5;
  s.choose(3000);
  EXPECT_EQ(s.claude_activity.changed_at, 3000);
}

TEST(StateIcon, FirstIconIsStaleInClaudeColoursWhateverTheSetting) {
  for (const Choice choice : {Choice::Auto, Choice::Claude, Choice::Codex}) {
    Values v;
    v.provider = choice;
    // Before any choose, shown is still Claude, so the palette is Claude's whatever the setting.
    EXPECT_EQ(State(v).icon(kNow), (Icon{0.0, 0.0, Mark::stale(), Palette::claude()}));
  }
}

TEST(StateIcon, MarkFollowsAccessAgeWeekAndToday) {
  struct Case {
    const char* name;
    std::optional<Usage> claude;
    std::optional<Problem> problem;
    std::optional<Day> day;
    AtZero at_zero;
    Icon expected;
  };
  const Palette c = Palette::claude();
  // Readings count as fresh up to 1800 s old: 1800 is fresh, 1801 is stale. With no day record the
  // day's use is taken as 0.
  const std::vector<Case> cases = {
      {"signed out, no reading",
       {},
       Problem::not_signed_in(),
       {},
       AtZero::Dot,
       Icon{0.0, 0.0, Mark::no_access(), c}},
      {"refused keeps the last rings", reading(42, 7.25), Problem::refused(), day_using(3),
       AtZero::Dot, Icon{42.0, 7.25, Mark::no_access(), c}},
      {"keychain problem",
       reading(42),
       Problem::keychain("denied"),
       {},
       AtZero::Dot,
       Icon{42.0, 5.0, Mark::no_access(), c}},
      {"no reading", {}, {}, day_using(3), AtZero::Dot, Icon{0.0, 0.0, Mark::stale(), c}},
      {"offline with a fresh reading shows the number", reading(52), Problem::network("dns"),
       day_using(12), AtZero::Dot, Icon{52.0, 5.0, Mark::number(Centre::normal(80)), c}},
      {"reading 1800 s old is fresh",
       reading(52, 5.0, kNow - 1800),
       {},
       day_using(12),
       AtZero::Dot,
       Icon{52.0, 5.0, Mark::number(Centre::normal(80)), c}},
      {"reading 1801 s old is stale", reading(52, 5.0, kNow - 1801), Problem::network("dns"),
       day_using(12), AtZero::Dot, Icon{52.0, 5.0, Mark::stale(), c}},
      {"week used up",
       reading(100),
       {},
       day_using(12),
       AtZero::Dot,
       Icon{100.0, 5.0, Mark::week_used(), c}},
      {"over budget",
       reading(60, std::nullopt),
       {},
       day_using(20),
       AtZero::Dot,
       Icon{60.0, std::nullopt, Mark::number(Centre::over(33)), c}},
      {"nothing used, dot",
       reading(40),
       {},
       day_using(0),
       AtZero::Dot,
       Icon{40.0, 5.0, Mark::fresh_day(), c}},
      {"nothing used, zero",
       reading(40),
       {},
       day_using(0),
       AtZero::Zero,
       Icon{40.0, 5.0, Mark::number(Centre::normal(0)), c}},
      {"nothing used, empty",
       reading(40),
       {},
       day_using(0),
       AtZero::Empty,
       Icon{40.0, 5.0, Mark::blank(), c}},
      {"no day record",
       reading(40),
       {},
       {},
       AtZero::Zero,
       Icon{40.0, 5.0, Mark::number(Centre::normal(0)), c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Values v;
    v.at_zero = k.at_zero;
    State s(v);
    s.claude = k.claude;
    s.problem = k.problem;
    s.days.claude = k.day;
    // The debug form of the actual icon is printed only when the check fails.
    EXPECT_EQ(s.icon(kNow), k.expected) << ambervane_core::icon::debug(s.icon(kNow));
  }
}

TEST(StateIcon, CodexUsesItsLimitsAndRecordWhateverItsStatus) {
  State s;
  s.shown = Provider::Codex;
  s.claude = reading(90);
  s.days.claude = day_using(14);
  s.codex.limits = reading(52, std::nullopt);
  // A failed Codex status does not change the icon: Codex's limits and day record still give week
  // 52 and 12 / 15 × 100 = 80.
  s.codex.status = ambervane_core::codex::Status::failed("app-server ended");
  s.days.codex = day_using(12);
  EXPECT_EQ(s.icon(kNow),
            (Icon{52.0, std::nullopt, Mark::number(Centre::normal(80)), Palette::codex()}));
  // A Claude problem does not touch the Codex icon.
  s.problem = Problem::not_signed_in();
  EXPECT_EQ(s.icon(kNow).mark, Mark::number(Centre::normal(80)));
}

TEST(StateProblem, TextsAndDebugForms) {
  struct Case {
    Problem problem;
    const char* debug;
    const char* text;
  };
  const std::vector<Case> cases = {
      {Problem::not_signed_in(), "NotSignedIn", "Not signed in"},
      {Problem::refused(), "Refused", "Sign-in expired"},
      {Problem::keychain("Denied \"x\""), "Keychain(\"Denied \\\"x\\\"\")",
       "Keychain refused access"},
      {Problem::network("usage 500"), "Network(\"usage 500\")", "No connection"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.problem.debug(), c.debug);
    EXPECT_EQ(c.problem.user_text(), c.text);
  }
}

TEST(StateValues, AtZeroTextsCompareExactly) {
  // Only the exact lowercase texts match; a different case, a leading space or an empty text all
  // give Dot.
  const std::vector<std::pair<const char*, AtZero>> cases = {
      {"dot", AtZero::Dot},  {"zero", AtZero::Zero},  {"empty", AtZero::Empty},
      {"Zero", AtZero::Dot}, {" empty", AtZero::Dot}, {"", AtZero::Dot},
  };
  for (const auto& [text, at_zero] : cases) EXPECT_EQ(at_zero_from(text), at_zero) << text;
}

TEST(StateShared, CreatedWithTheSettingsValues) {
  Values v{25.0, Choice::Codex, AtZero::Empty, ambervane_core::budget::WorkDays{31}};
  const Shared shared = create(v);
  auto st = shared->lock();
  EXPECT_EQ(st->daily_budget, 25.0);
  EXPECT_EQ(st->provider, Choice::Codex);
  EXPECT_EQ(st->at_zero, AtZero::Empty);
  EXPECT_EQ(st->work_days, ambervane_core::budget::WorkDays{31});
  // A new state shows Claude with no readings and an idle sign-in, while the settings values pass
  // through unchanged.
  EXPECT_EQ(st->shown, Provider::Claude);
  EXPECT_FALSE(st->claude);
  EXPECT_FALSE(st->codex.limits);
  EXPECT_EQ(st->sign_in, SignIn::idle());
}

}  // namespace
}  // namespace ambervane::state
