/*
 * Tests Schedule, which decides whether a frame is due at a given time and how long the loop may
 * wait. Input, plain requests and deadlines each feed it, and frame_drawn consumes them.
 */
#include "ui/schedule.h"

#include <gtest/gtest.h>

namespace tessary_ui {
namespace {

using namespace std::chrono_literals;
using Clock = Schedule::Clock;

// t0 is fixed, away from the clock's epoch, so that every expected wait is an exact offset from
// it.
const Clock::time_point t0 = Clock::time_point(100s);

TEST(Schedule, IdleSleepsUntilTheNextEvent) {
  Schedule s;
  EXPECT_FALSE(s.due(t0));
  EXPECT_EQ(s.wait(t0), std::nullopt);
}

// Input needs two frames: the one it asks for, plus one more settling frame. After the second
// frame, wait returns nullopt, meaning sleep until an event.
TEST(Schedule, InputDrawsAndThenOneSettlingFrame) {
  Schedule s;
  s.note_input();
  ASSERT_TRUE(s.due(t0));
  EXPECT_EQ(s.wait(t0), Clock::duration::zero());
  s.frame_drawn(t0);
  EXPECT_TRUE(s.due(t0)) << "the frame after input";
  s.frame_drawn(t0);
  EXPECT_FALSE(s.due(t0));
  EXPECT_EQ(s.wait(t0), std::nullopt);
}

TEST(Schedule, RepaintRequestDrawsOnce) {
  Schedule s;
  s.request();
  ASSERT_TRUE(s.due(t0));
  s.frame_drawn(t0);
  EXPECT_FALSE(s.due(t0)) << "a request is not input: no settling frame";
}

TEST(Schedule, DeadlineWaitsAndThenDraws) {
  Schedule s;
  s.request_at(t0 + 250ms);
  EXPECT_FALSE(s.due(t0));
  EXPECT_EQ(s.wait(t0), 250ms);
  EXPECT_FALSE(s.due(t0 + 249ms));
  EXPECT_TRUE(s.due(t0 + 250ms));
  s.frame_drawn(t0 + 250ms);
  EXPECT_FALSE(s.due(t0 + 10s));
}

// The earliest deadline, 100 ms, sets the wait. Drawing that frame also clears the 1 s and 2 s
// deadlines, so nothing remains to wait for.
TEST(Schedule, EarlierDeadlineWinsAndLaterOneIsAbsorbed) {
  Schedule s;
  s.request_at(t0 + 1s);
  s.request_at(t0 + 100ms);
  s.request_at(t0 + 2s);
  EXPECT_EQ(s.wait(t0), 100ms);
  s.frame_drawn(t0 + 100ms);
  EXPECT_EQ(s.wait(t0 + 100ms), std::nullopt);
}

// Frames drawn for input at t0 leave the 500 ms deadline in place. At 400 ms the wait is the
// remaining 100 ms.
TEST(Schedule, FrameForInputKeepsAFutureDeadline) {
  Schedule s;
  s.request_at(t0 + 500ms);
  s.note_input();
  s.frame_drawn(t0);
  s.frame_drawn(t0);  // the settling frame
  EXPECT_FALSE(s.due(t0 + 499ms));
  EXPECT_EQ(s.wait(t0 + 400ms), 100ms);
  EXPECT_TRUE(s.due(t0 + 500ms));
}

}  // namespace
}  // namespace tessary_ui
