// One factor by which tests stretch the time limits they give stand-ins, fakes and waits (an
// answer limit, a loopback server's patience, a wait for a window), so that a slow build or a busy
// machine never turns a late answer into a failure. The factor comes from AMBERVANE_TEST_SLOWDOWN,
// which the build puts into every test's environment (larger for the sanitizer build).
#pragma once

#include <chrono>

namespace tessary_testing {

// AMBERVANE_TEST_SLOWDOWN as a number of at least 1 and at most 100; 1 when unset or unreadable.
double slowdown();

// d stretched by slowdown(), in d's own unit (rounded up).
template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> d) {
  const double stretched = static_cast<double>(d.count()) * slowdown();
  auto whole = static_cast<Rep>(stretched);
  if (static_cast<double>(whole) < stretched) ++whole;
  return std::chrono::duration<Rep, Period>(whole);
}

}  // namespace tessary_testing
