// When the GUI loop draws: after input, after a repaint request, or when a requested deadline is
// due; otherwise it sleeps until the earliest deadline or the next event. Pure bookkeeping, no
// clock of its own: the loop passes the current instant in.
#pragma once

#include <chrono>
#include <optional>

namespace tessary_ui {

class Schedule {
 public:
  using Clock = std::chrono::steady_clock;

  // Input arrived (a key, the mouse, focus, a resize, an expose).
  void note_input() { input_ = true; }
  // Draw as soon as the loop comes round.
  void request() { requested_ = true; }
  // Draw at `at` at the latest; an earlier pending deadline wins.
  void request_at(Clock::time_point at);

  // Whether a frame is due at `now`.
  bool due(Clock::time_point now) const;
  // Whether input arrived since the last frame (the settle frame after it does not count).
  bool input_waiting() const { return input_; }

  // How long the loop may sleep at `now` before a frame is due: none = until the next event.
  std::optional<Clock::duration> wait(Clock::time_point now) const;

  // A frame was drawn at `now`: clears what it served. A frame caused by input is followed by
  // one more, since the toolkit settles hover and layout changes a frame late.
  void frame_drawn(Clock::time_point now);

 private:
  bool input_ = false;
  bool requested_ = false;
  bool settle_ = false;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace tessary_ui
