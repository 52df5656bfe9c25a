/*
 * Keeps the reasons to draw as flags plus one deadline. frame_drawn turns the input flag into a
 * settle flag, so an input frame gets exactly one follow-up frame.
 */
#include "ui/schedule.h"

namespace tessary_ui {

void Schedule::request_at(Clock::time_point at) {
  if (!deadline_ || at < *deadline_) deadline_ = at;
}

bool Schedule::due(Clock::time_point now) const {
  return input_ || requested_ || settle_ || (deadline_ && *deadline_ <= now);
}

std::optional<Schedule::Clock::duration> Schedule::wait(Clock::time_point now) const {
  if (due(now)) return Clock::duration::zero();
  if (deadline_) return *deadline_ - now;
  return std::nullopt;
}

void Schedule::frame_drawn(Clock::time_point now) {
  settle_ = input_;
  input_ = false;
  requested_ = false;
  // A deadline still in the future survives the frame.
  if (deadline_ && *deadline_ <= now) deadline_.reset();
}

}  // namespace tessary_ui
