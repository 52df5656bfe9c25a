#include "ui/signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "testing/slowdown.h"
#include "ui/main_queue.h"

namespace tessary_ui::signals {
namespace {

std::atomic<int> handled{0};

// In the death test's own process: the first signal becomes a queued job that runs only when the
// GUI thread drains the queue; the second ends the process by itself.
void first_then_second(int first, int second) {
  if (!on_quit(kSession, [](int number) { handled = number; })) _exit(10);
  if (on_quit(kSession, [](int) {})) _exit(11);  // once per process
  ::raise(first);
  const auto end =
      std::chrono::steady_clock::now() + tessary_testing::scaled(std::chrono::seconds(10));
  while (main_queue::pending() == 0) {
    if (std::chrono::steady_clock::now() > end) _exit(12);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (handled != 0) _exit(13);  // nothing may run outside the queue
  main_queue::run_pending();
  if (handled != first || received() != 1) _exit(14);
  std::fprintf(stderr, "handled %d\n", handled.load());
  ::raise(second);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  _exit(15);  // still alive
}

TEST(SignalsDeathTest, TheFirstQuitsOnTheGuiThreadTheSecondEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int first;
    int second;
  };
  const std::vector<Case> cases = {
      {SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, SIGTERM}, {SIGTERM, SIGHUP}};
  for (const auto& c : cases) {
    EXPECT_EXIT(first_then_second(c.first, c.second), ::testing::KilledBySignal(c.second),
                "handled " + std::to_string(c.first))
        << c.first << " then " << c.second;
  }
}

// A signal ignored when the process started (nohup) stays ignored; the others still quit.
void ignored_stays_ignored() {
  ::signal(SIGHUP, SIG_IGN);
  if (!on_quit(kSession, [](int number) { handled = number; })) _exit(10);
  ::raise(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (main_queue::pending() != 0 || received() != 0) _exit(11);
  ::raise(SIGTERM);
  const auto end =
      std::chrono::steady_clock::now() + tessary_testing::scaled(std::chrono::seconds(10));
  while (main_queue::pending() == 0) {
    if (std::chrono::steady_clock::now() > end) _exit(12);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  main_queue::run_pending();
  std::fprintf(stderr, "handled %d\n", handled.load());
  _exit(0);
}

TEST(SignalsDeathTest, ASignalIgnoredFromTheStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ignored_stays_ignored(), ::testing::ExitedWithCode(0),
              "handled " + std::to_string(SIGTERM));
}

}  // namespace
}  // namespace tessary_ui::signals
