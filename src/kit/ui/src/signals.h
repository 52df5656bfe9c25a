// The desktop session's ending signals (SIGTERM, SIGINT, SIGHUP) as a job on the GUI thread.
// The handler only writes the signal's number to a pipe; thread "signals" reads it and posts
// the job to the main-thread queue, which wakes the toolkit's loop. A second such signal after
// the first ends the process at once by that signal's default action, so a quit that hangs can
// still be ended.
#pragma once

#include <array>
#include <csignal>
#include <functional>
#include <span>

namespace tessary_ui::signals {

// The signals a desktop session ends a program with.
inline constexpr std::array<int, 3> kSession{SIGTERM, SIGINT, SIGHUP};

// Runs `handler` (with the signal's number) on the GUI thread for the first of `numbers` that
// arrives. Signals the process was started with ignored (nohup) stay ignored. Call once, on the
// main thread, before other threads start; later calls change nothing and return false. False also
// when the pipe or the thread cannot be made; the signals then keep their default action.
bool on_quit(std::span<const int> numbers, std::function<void(int)> handler);

// How many of the watched signals have arrived (the first one included).
int received();

}  // namespace tessary_ui::signals
