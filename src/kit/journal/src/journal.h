// The journal: the logging facade's one sink. A daily text log in the logs folder, one JSON-lines
// event file per run with its start, panic and exit events, pruning of old files at open, and the
// crash-tracking state (the `running` marker, panic.json). No operation reports an error: a file
// that cannot be written only loses lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "journal/sys.h"
#include "log/log.h"
#include "store/paths.h"

namespace tessary_journal {

namespace fs = std::filesystem;

struct Setup {
  // Unset: the environment decides (<PREFIX>_LOG), else info.
  std::optional<tessary_log::Level> level;
  // Appended to the start event's detail and put in front of panic messages.
  std::optional<std::string> label;
  // Log and event files older than this are deleted at open.
  std::chrono::seconds keep{604800};
  // The most event lines one session event file receives.
  std::uint64_t max_events = 50000;
  bool echo_stderr = false;
  bool crash_tracking = true;
  bool sessions = true;
  bool at_exit = true;
};

// Guarded by Inner::files_mutex.
struct Files {
  std::optional<std::tuple<std::int32_t, std::uint32_t, std::uint32_t>> date;
  int log = -1;
  int session = -1;
  std::uint64_t events = 0;
  // A write into the file stopped inside a line; the next line ends it first.
  bool log_torn = false;
  bool session_torn = false;
  // The exit event was written: it stays the run's last line, later lines are dropped.
  bool closed = false;
};

class Inner {
 public:
  Inner() = default;
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;
  // The process journal is never destroyed; a journal opened alone closes its files with its
  // last handle.
  ~Inner();

  tessary_log::Level level = tessary_log::Level::Info;
  fs::path dir;
  std::string name;
  std::optional<std::string> label;
  std::uint64_t max_events = 0;
  std::int64_t start_ns = 0;  // CLOCK_MONOTONIC at open
  bool echo = false;
  bool crash = false;
  std::atomic<bool> panicked{false};
  bool stale_marker = false;  // a `running` marker from an earlier run was found at open
  std::string panic_path;     // dir / "panic.json", ready for the crash path
  fs::path session_path;      // empty without a session file

  // Taken through Hold only, so that a thread can tell that it holds it already.
  std::timed_mutex files_mutex;
  std::atomic<std::thread::id> files_holder{};
  Files files;

  // Holds files_mutex for a scope.
  class Hold {
   public:
    // Waits for the lock.
    explicit Hold(Inner& in);
    // Tries for at most `wait` (zero: once, without waiting). Gives up at once when this thread
    // holds the lock already, so that an end inside a write never deadlocks.
    Hold(Inner& in, std::chrono::nanoseconds wait);
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
    bool owns() const { return owns_; }

   private:
    void take();
    Inner& in_;
    bool owns_ = false;
  };

  // Locks the files, waiting, and writes one line (and one event line when `event`).
  void write(std::string_view kind, std::string_view message,
             const std::optional<std::string_view>& detail, bool event);
  // The caller holds files_mutex.
  void put(Files& f, const sys::LocalTime& now, std::string_view kind, std::string_view message,
           const std::optional<std::string_view>& detail, bool event);
  double uptime() const;
};

class Journal {
 public:
  // Opens a journal in `dir` (created when missing) for the application `name`.
  static Journal open_in(const fs::path& dir, std::string_view name, std::string_view version,
                         const Setup& setup);

  // The facade's filter and record entry.
  bool enabled(tessary_log::Level level) const;
  void log(const tessary_log::Record& record) const;

  // Writes one line at a given local time (the journal's own writes use the clock).
  void put_at(const sys::LocalTime& now, std::string_view kind, std::string_view message,
              const std::optional<std::string_view>& detail, bool event) const;

  // Records a panic: a "panic" event (skipped when the files are busy) and panic.json.
  void record_panic(std::string_view message, std::string_view location, std::string_view thread,
                    std::string_view backtrace) const;

  // How long finish waits for the files while another thread writes.
  static constexpr std::chrono::milliseconds kFinishWait{2000};

  // A normal end: removes the marker and writes one "exit" event, the run's last line; does
  // nothing after a panic, without crash tracking, or when the marker is already gone. Waits at
  // most `wait` for the files held by another thread and never when this thread holds them;
  // when they stay busy, the marker stays too (the next open then sees an unfinished run).
  void finish(std::chrono::milliseconds wait = kFinishWait) const;

  tessary_log::Level level() const { return inner_->level; }
  const fs::path& dir() const { return inner_->dir; }
  // Empty without a session event file.
  const fs::path& session_path() const { return inner_->session_path; }
  // The last run opened a journal here and did not finish: its `running` marker was still there.
  bool last_run_unfinished() const { return inner_->stale_marker; }
  bool same_as(const Journal& other) const { return inner_ == other.inner_; }

  Inner& inner() const { return *inner_; }

 private:
  explicit Journal(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// The level asked for by the environment value of <PREFIX>_LOG; none when unset or unknown.
std::optional<tessary_log::Level> level_from_env(const std::optional<std::string>& value);

// Opens the process journal once: later calls return the first one and ignore their Setup.
// Installs the crash hooks, offers the journal to the logging facade and, when `at_exit` is set,
// registers the exit hook.
Journal init(const tessary_store::App& app, std::string_view version, const Setup& setup);

// The process journal, if open.
std::optional<Journal> get();

// Writes the exit event of the process journal, if any (every quit path calls it).
void finish();

// Deletes the journal's own files (daily logs of `name`, session event files) in `folder` whose
// modification time is more than `keep` before `now`. Nothing else is touched.
void prune(const fs::path& folder, std::string_view name, std::chrono::system_clock::time_point now,
           std::chrono::seconds keep);

}  // namespace tessary_journal
