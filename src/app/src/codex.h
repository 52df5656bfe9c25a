// The Codex reader: thread "codex" finds the Codex executable, runs it as an app-server child,
// asks it for the rate limits every minute (or at once when woken) and turns every outcome into a
// reading for the polling thread; after a failure it stops the child and starts a new one after a
// growing delay. Thread "codex-out" hands each line of the child's output to "codex".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/poll.h"
#include "core/codex.h"
#include "core/usage.h"
#include "process/process.h"
#include "sync/channel.h"
#include "sync/locked.h"

namespace ambervane::codex {

using ambervane_core::codex::Binary;
using ambervane_core::codex::Reading;
using ambervane_core::codex::Status;
using Clock = std::chrono::steady_clock;

// A message to thread "codex". Lines and ends of output carry the number of the child that
// produced them, so that a late message of a stopped child never reaches the next one.
struct Event {
  enum class Kind : std::uint8_t { Wake, Line, Exited };
  Kind kind = Kind::Wake;
  std::string line;         // Line: one output line without its line end
  std::uint64_t child = 0;  // Line and Exited: the child's number

  static Event wake() { return {}; }
  static Event line_of(std::uint64_t child, std::string text) {
    return {Kind::Line, std::move(text), child};
  }
  static Event exited(std::uint64_t child) { return {Kind::Exited, {}, child}; }
};

using Inbox = tessary_sync::Sender<Event>;

// INBOX: the sender through which the popover's show callback wakes the reader; set once at
// start-up.
tessary_sync::OnceCell<Inbox>& INBOX();

// CHILD: the app-server child now running, held without its pipes.
tessary_sync::Locked<std::optional<tessary_process::Child>>& CHILD();

// The application's end of the Codex child: kills and reaps the child held in CHILD, if any, and
// counts the stop. A reader started before it takes that end as asked for, not as a failure: it
// ends without a log line or a report and starts no child again.
void stop();

// Stops asked for so far (see stop).
std::uint64_t stops();

// Puts a child into CHILD (one held there before is killed and reaped first) and true, unless a
// stop was asked for since `stops` was `since`: then the child is killed and reaped at once, and
// false.
bool keep(tessary_process::Child child, std::uint64_t since);

// Waits up to `delay` on the channel: true when the delay passed or a Wake arrived, false when
// the channel closed. Lines and ends of output (of a child already stopped) are dropped.
bool wait(tessary_sync::Receiver<Event>& inbox, Clock::duration delay);

// The delay before the next start after `failures` earlier consecutive failures:
// 5 s doubled per failure, at most 600 s (5, 10, 20, 40, 80, 160, 320, 600 ...).
std::chrono::seconds backoff(std::uint32_t failures);

// A duration as log lines show it: "5s", "600s", "250ms".
std::string duration_text(Clock::duration d);

// Where the executable may be: the environment values the search reads.
struct Places {
  std::optional<std::string> codex;  // AMBERVANE_CODEX
  std::optional<std::string> home;   // HOME
  std::optional<std::string> path;   // PATH
  std::filesystem::path cwd;         // relative places are taken from here
  static Places from_environment();
};

// Whether a path names a regular file, symbolic links followed.
bool regular_file(const std::filesystem::path& path);

// The executable to start, as an absolute path: AMBERVANE_CODEX when set and not empty (and then
// no other place), else the first candidate that is a regular file. None when not installed.
std::optional<Binary> locate(
    const Places& places,
    const std::function<bool(const std::filesystem::path&)>& is_file = regular_file);

// How long the reader waits for what.
struct Timings {
  Clock::duration answer = std::chrono::seconds(30);   // for the answer to a request
  Clock::duration period = std::chrono::seconds(60);   // between two reads of the limits
  Clock::duration absent = std::chrono::seconds(600);  // before looking again for the program
  Clock::duration backoff = std::chrono::seconds(5);   // before the first restart
  Clock::duration backoff_cap = std::chrono::seconds(600);
  // The delay after `failures` consecutive failures: backoff doubled per failure (at most 7
  // times), at most backoff_cap.
  Clock::duration delay_after(std::uint32_t failures) const;
};

// What the reader keeps from one child to the next.
struct Memory {
  std::uint32_t failures = 0;  // consecutive failures since the last limits answer
  std::optional<ambervane_core::usage::Usage> kept;  // the limits of the last answer
  Binary binary;                                     // the executable in use
};

// What the owner of a conversation does after one of its steps, in this order: send the
// readings, write the lines (each followed by "\n"), then, on a failure, stop the child.
struct Step {
  std::vector<Reading> reports;
  std::vector<std::string> send;
  std::optional<std::string> failure;
};

// The conversation with one app-server child: initialize, then one request at a time, each
// awaited at most `answer`; the limits are read when asked or when the period has passed.
class Conversation {
 public:
  Conversation(Memory& memory, std::string version, Timings timings);

  // Sends initialize with id 1.
  Step begin(Clock::time_point now);
  Step wake(Clock::time_point now);
  // One line of output; `wall` is the Unix time in seconds (the reading's time).
  Step line(std::string_view text, Clock::time_point now, std::int64_t wall);
  // The child's output ended.
  Step exited();
  // When the next thing is due: the pending request's deadline, else the next read.
  Clock::time_point deadline() const;
  // Called once `deadline()` has passed.
  Step due(Clock::time_point now);

 private:
  enum class Pending : std::uint8_t { None, Initialize, Limits, Account };

  void answer(std::string_view text, Clock::time_point now, std::int64_t wall, Step& step);
  void request(std::string_view method, Pending what, Clock::time_point now, Step& step);
  // Reads the limits when nothing is pending and a read was asked for or is due.
  void read_if_due(Clock::time_point now, Step& step);
  Reading report(std::optional<ambervane_core::usage::Usage> limits, Status status) const;

  Memory& memory_;
  std::string version_;
  Timings timings_;
  std::uint64_t next_id_ = 1;
  Pending pending_ = Pending::None;
  std::uint64_t pending_id_ = 0;
  Clock::time_point sent_at_{};
  bool read_now_ = false;
  Clock::time_point next_read_{};
  std::string refusal_;
};

// Splits a child's output into lines: each complete line without its "\n" (and a "\r" before
// it); what is left at the end is a last line. A line that is not valid UTF-8 or that grows
// past kMaxLine ends the output.
class Lines {
 public:
  static constexpr std::size_t kMaxLine = 8 * 1024 * 1024;
  using Emit = std::function<bool(std::string line)>;  // false: nobody takes lines any more

  enum class Verdict : std::uint8_t { More, Bad, Gone };
  // Takes the next bytes; Bad when a line is not UTF-8 or too long, Gone when `emit` refused.
  Verdict feed(std::string_view bytes, const Emit& emit);
  // The end of the output: the unterminated rest, when there is one.
  Verdict finish(const Emit& emit);

 private:
  Verdict deliver(std::string line, const Emit& emit);
  std::string pending_;
};

// The body of thread "codex-out": reads `out` through an 8 KiB buffer and sends each line as a
// Line of child `child`; at the end of the output, a read error, or a bad line, closes the pipe
// and sends Exited. When a Line cannot be sent, closes the pipe and ends without Exited.
void read_output(tessary_process::Fd out, Inbox inbox, std::uint64_t child);

// Starts thread "codex-out" for one child. False when the thread could not be started.
bool start(tessary_process::Fd out, Inbox inbox, std::uint64_t child);

// What the reader needs besides its channels.
struct Options {
  std::string version;
  Timings timings;
  std::function<std::optional<Binary>()> locate;  // none: the environment's places
  // stops() when the reader was started; none: when run begins.
  std::optional<std::uint64_t> since;
};

// The body of thread "codex": runs until the polling thread is gone, its own channel closes or
// the application stops the child (stop); every way out stops the child.
void run(tessary_sync::Receiver<Event> inbox, Inbox self, poll::AskSender ask, Options options);

// Starts thread "codex" with the program's version and the real timings. False when the thread
// could not be started.
bool spawn(Inbox self, tessary_sync::Receiver<Event> inbox, poll::AskSender ask,
           std::string version);

}  // namespace ambervane::codex
