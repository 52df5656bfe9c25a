/*
 * Checks that `slowdown()` reads the environment variable as its header says and that `scaled()`
 * rounds up in the duration's own unit, putting the variable back as it was afterwards.
 */
#include "testing/slowdown.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(Slowdown, ReadsTheFactorAndStretchesDurations) {
  struct Case {
    const char* value;  // nullptr: unset
    double factor;
  };
  const Case cases[] = {
      {nullptr, 1.0}, {"", 1.0},  {"4", 4.0},  {"2.5", 2.5},   {"0.5", 1.0},
      {"-3", 1.0},    {"x", 1.0}, {"3x", 1.0}, {"1e9", 100.0}, {"nan", 1.0},
  };
  const char* old = std::getenv("AMBERVANE_TEST_SLOWDOWN");
  // Copied because the string `getenv` returned may not survive the `setenv` calls below.
  const std::string saved = old ? old : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("AMBERVANE_TEST_SLOWDOWN", c.value, 1);
    else
      unsetenv("AMBERVANE_TEST_SLOWDOWN");
    EXPECT_DOUBLE_EQ(tessary_testing::slowdown(), c.factor);
  }
  setenv("AMBERVANE_TEST_SLOWDOWN", "2.5", 1);
  // 1500 ms × 2.5 is exactly 3750 ms, so nothing is rounded.
  EXPECT_EQ(tessary_testing::scaled(1500ms), 3750ms);
  // 3 s × 2.5 is 7.5 s; seconds hold whole counts, so 7 is raised to 8.
  EXPECT_EQ(tessary_testing::scaled(3s), 8s);  // rounded up in the duration's own unit
  if (old)
    setenv("AMBERVANE_TEST_SLOWDOWN", saved.c_str(), 1);
  else
    unsetenv("AMBERVANE_TEST_SLOWDOWN");
}

}  // namespace
