/*
 * Tests three text helpers against fixed tables: plan_label turns a service plan name into a
 * display label, Alert::text builds the title and body of a session notice for a provider, and
 * duration_text turns a count of seconds into minutes or hours and minutes.
 */
#include "core/usage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/auto.h"
#include "core/session.h"

namespace ambervane_core {
namespace {

// Per the table, leading "default_" and "claude_" prefixes are dropped, even repeated ones, but
// only at the start. Underscores become single spaces, each word is capitalised, and an "x" after
// a number becomes "×" ("max_5x" gives "Max 5×", while "2.5x" stays).
TEST(PlanLabel, TurnsServiceNamesIntoLabels) {
  struct Case {
    const char* plan;
    const char* label;
  } cases[] = {
      {"default_claude_max_20x", "Max 20\u00D7"},
      {"claude_pro", "Pro"},
      {"  TEAM ", "Team"},
      {"max_5x", "Max 5\u00D7"},
      {"x", "X"},
      {"x20", "X20"},
      {"free__plan", "Free Plan"},
      {"", ""},
      {"_", ""},
      {"2.5x", "2.5x"},
      {"\u00C9QUIPE", "\u00C9quipe"},  // only ASCII letters are lower-cased
      {"default_claude_claude_max", "Max"},
      {"claude_default_claude_max", "Default Claude Max"},  // prefixes only at the start
      {"\u3000pro\u2003", "Pro"},                           // Unicode blanks trimmed
      {"stra\u00DFe", "Stra\u00DFe"},
      {"\u00DFig", "SSig"},  // full upper-casing may lengthen the first letter
      {"100X", "100\u00D7"},
      {"_x_", "X"},
  };
  // Streaming the input into the expectation names the failing plan in the test output.
  for (const auto& c : cases) EXPECT_EQ(usage::plan_label(c.plan), c.label) << c.plan;
}

TEST(SessionAlert, TitlesAndBodies) {
  using auto_::Provider;
  using session::Alert;
  struct Case {
    Alert alert;
    Provider provider;
    const char* title;
    const char* body;
  } cases[] = {
      {Alert::near(std::nullopt), Provider::Claude, "Session at 90 %",
       "Claude's 5-hour limit is close."},
      {Alert::near(720), Provider::Codex, "Session at 90 %", "Codex resets in 12 min."},
      {Alert::renewed(), Provider::Codex, "Session renewed", "Codex's 5-hour limit is back."},
      {Alert::renewed(), Provider::Claude, "Session renewed", "Claude's 5-hour limit is back."},
  };
  for (const auto& c : cases) {
    const session::Texts t = Alert::text(c.alert, c.provider);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.body, c.body);
    // The member form must give the same texts as the static Alert::text.
    EXPECT_EQ(c.alert.text(c.provider), t);
  }
}

// The table expects seconds rounded up to whole minutes with at least 1 min, so zero and negative
// counts show "1 min"; from 60 minutes on, the text switches to hours and minutes, e.g. 7199 s
// rounds up to 120 min, shown as "2 h 0 min".
TEST(SessionAlert, DurationCountsUpToWholeMinutes) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1 min"},
      {-5, "1 min"},
      {std::numeric_limits<std::int64_t>::min(), "1 min"},
      {1, "1 min"},
      {60, "1 min"},
      {61, "2 min"},
      {3540, "59 min"},
      {3541, "1 h 0 min"},
      {3600, "1 h 0 min"},
      {3660, "1 h 1 min"},
      {7199, "2 h 0 min"},
      // Reset times come from outside: the largest count must not wrap.
      {kMax, "2562047788015215 h 30 min"},
  };
  // Streaming the seconds into the expectation names the failing case.
  for (const auto& c : cases) EXPECT_EQ(session::duration_text(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace ambervane_core
