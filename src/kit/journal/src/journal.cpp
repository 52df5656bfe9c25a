/*
 * Opens and writes the journal: a daily log of tab-separated lines, an optional session file of
 * JSON events, and, under crash tracking, the running marker and panic.json. Journal objects share
 * one Inner through a shared pointer. Writes go through Inner::put while the files mutex is held
 * by an Inner::Hold. init opens the process journal once, keeps a copy in GLOBAL, installs the
 * crash hooks and offers the logging facade a sink that reaches that copy. finish writes the exit
 * event and removes the running marker, which a run that panicked keeps.
 */
#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>

#include "base/json.h"
#include "base/text.h"
#include "journal/crash.h"
#include "journal/format.h"
#include "sync/locked.h"

namespace tessary_journal {

namespace {

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic nanoseconds; Inner::uptime and the signal path both measure from start_ns on this
  // clock.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int open_append(const fs::path& path) {
  return sys::open_own(path.c_str(), sys::Open::Append);
}

// Replaces a small file's content; errors are ignored.
void replace_file(const fs::path& path, std::string_view bytes) {
  const int fd = sys::open_own(path.c_str(), sys::Open::Replace);
  if (fd < 0) return;
  sys::write_whole(fd, bytes);
  ::close(fd);
}

// A well-mixed 32-bit tag of the process id and the time, keyed per process, so that two runs
// in the same millisecond get distinct session files.
std::uint32_t session_tag(std::int64_t unix_nanos) {
  std::uint64_t key = 0;
  // A random key from getentropy, or from std::random_device when that fails, so the tag differs
  // between processes even with the same pid and time.
  if (::getentropy(&key, sizeof key) != 0) key = std::random_device{}();
  auto mix = [](std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  std::uint64_t h = mix(key ^ static_cast<std::uint64_t>(::getpid()));
  h = mix(h ^ static_cast<std::uint64_t>(unix_nanos));
  return static_cast<std::uint32_t>(h);
}

std::string start_detail(std::optional<std::string_view> label) {
  const sys::Machine m = sys::system();
  std::string out;
  auto add = [&out](std::string_view part) {
    // Parts after the first get a separator; empty machine fields are left out entirely.
    if (!out.empty()) out += " \xC2\xB7 ";
    out += part;
  };
  if (!m.os.empty()) add(m.os);
  if (!m.arch.empty()) add(m.arch);
  if (!m.cpu.empty()) add(m.cpu);
  if (m.memory_gb != 0) add(std::to_string(m.memory_gb) + " GB");
  add("pid " + std::to_string(::getpid()));
  if (label) add(*label);
  return out;
}

// The facade's sink reaches the journal through this pointer, set once; the journal it points to
// lives in GLOBAL for the rest of the process.
std::atomic<const Journal*> g_sink{nullptr};

void sink(const tessary_log::Record& record) {
  // The acquire load pairs with the compare-exchange in init, so the Journal it points to is fully
  // visible; before init, records are dropped.
  if (const Journal* j = g_sink.load(std::memory_order_acquire)) j->log(record);
}

}  // namespace

tessary_sync::Locked<std::optional<Journal>>& global() {
  // Heap-allocated and never freed, so the atexit and signal hooks can still reach it while static
  // objects are destroyed.
  static auto* g = new tessary_sync::Locked<std::optional<Journal>>();  // never destroyed
  return *g;
}

Inner::~Inner() {
  if (files.log >= 0) ::close(files.log);
  if (files.session >= 0) ::close(files.session);
}

double Inner::uptime() const {
  const std::int64_t ns = monotonic_ns() - start_ns;
  return ns > 0 ? static_cast<double>(ns) / 1e9 : 0.0;
}

Inner::Hold::Hold(Inner& in) : in_(in) {
  in_.files_mutex.lock();
  take();
}

Inner::Hold::Hold(Inner& in, std::chrono::nanoseconds wait) : in_(in) {
  // Only this thread ever stores its own id, so the comparison is exact for it.
  if (in_.files_holder.load() == std::this_thread::get_id()) return;
  // A thread already holding the lock returns without owning it, so a panic inside a write never
  // tries to lock it again; a positive wait uses try_lock_for, a zero wait only try_lock.
  const bool locked = wait > std::chrono::nanoseconds::zero() ? in_.files_mutex.try_lock_for(wait)
                                                              : in_.files_mutex.try_lock();
  if (locked) take();
}

void Inner::Hold::take() {
  in_.files_holder.store(std::this_thread::get_id());
  owns_ = true;
}

Inner::Hold::~Hold() {
  if (!owns_) return;
  // The holder id is cleared before unlocking, so the next owner never finds an old id left
  // behind.
  in_.files_holder.store(std::thread::id());
  in_.files_mutex.unlock();
}

void Inner::write(std::string_view kind, std::string_view message,
                  const std::optional<std::string_view>& detail, bool event) {
  const Hold hold(*this);
  put(files, sys::local_now(), kind, message, detail, event);
}

void Inner::put(Files& f, const sys::LocalTime& now, std::string_view kind,
                std::string_view message, const std::optional<std::string_view>& detail,
                bool event) {
  // Once finish has written the exit event, every later line is dropped.
  if (f.closed) return;
  const double up = uptime();
  const auto date = std::make_tuple(now.year, now.month, now.day);
  // A new local date closes the old daily log and opens the file for the new date, so lines after
  // midnight go to the next day's file; its torn flag starts fresh.
  if (f.date != date) {
    f.date = date;
    if (f.log >= 0) ::close(f.log);
    f.log_torn = false;
    f.log = open_append(dir / format::daily_log_name(name, now.year, now.month, now.day));
  }
  // A daily log that failed to open is skipped, and the session event is still written.
  if (f.log >= 0) {
    sys::write_line(f.log, f.log_torn, format::log_line(now, kind, message, detail, up));
  }
  // Only event lines reach the session file, at most max_events of them; facade records arrive
  // with event false.
  if (event && f.events < max_events && f.session >= 0) {
    ++f.events;
    sys::write_line(f.session, f.session_torn, format::event_line(kind, message, detail, up));
  }
}

Journal Journal::open_in(const fs::path& dir, std::string_view name, std::string_view version,
                         const Setup& setup) {
  std::error_code ec;
  // Errors are ignored; if the folder cannot be made, the files fail to open and later writes are
  // skipped.
  fs::create_directories(dir, ec);
  const auto now = std::chrono::system_clock::now();
  // Old files are pruned before this run's own files are opened.
  prune(dir, name, now, setup.keep);
  const auto since_epoch = now.time_since_epoch();
  const auto secs = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

  auto inner = std::make_shared<Inner>();
  inner->dir = dir;
  inner->name = ambervane_base::text::ascii_lower(name);
  inner->label = setup.label;
  inner->max_events = setup.max_events;
  inner->echo = setup.echo_stderr;
  inner->crash = setup.crash_tracking;
  inner->level = setup.level.value_or(tessary_log::Level::Info);
  inner->panic_path = (dir / "panic.json").string();

  if (setup.crash_tracking) {
    ::unlink((dir / "panic.json").c_str());
    struct stat st {};
    // A running marker still here means an earlier run never reached finish's unlink; stale_marker
    // keeps that fact before the marker is rewritten with this start time.
    inner->stale_marker = ::lstat((dir / "running").c_str(), &st) == 0;
    replace_file(dir / "running", std::to_string(secs));
    // A session file exists only while crash tracking is on.
    if (setup.sessions) {
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
      const auto millis =
          std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
      // Named by the start time in milliseconds and a per-process tag; the head line goes in
      // before any event.
      const fs::path path = dir / format::session_file_name(millis, session_tag(nanos));
      const int fd = open_append(path);
      if (fd >= 0) {
        inner->files.session = fd;
        inner->session_path = path;
        sys::write_line(fd, inner->files.session_torn, format::head_line(secs, version));
      }
    }
  }
  // Uptime counts from here, just before the start event.
  inner->start_ns = monotonic_ns();
  inner->write("start", version, start_detail(setup.label), true);
  return Journal(std::move(inner));
}

bool Journal::enabled(tessary_log::Level level) const {
  return level != tessary_log::Level::Off && inner_->level != tessary_log::Level::Off &&
         level <= inner_->level;
}

void Journal::log(const tessary_log::Record& record) const {
  if (!enabled(record.level)) return;
  const std::string_view text = record.message;
  // The first line is the message and the rest is the detail: "read failed\nerrno 5" gives the
  // message "read failed" and the detail "errno 5".
  const auto lf = text.find('\n');
  const std::string_view message = text.substr(0, lf);
  std::optional<std::string_view> detail;
  if (lf != std::string_view::npos) detail = text.substr(lf + 1);
  // Facade records go to the daily log only, never to the session file.
  inner_->write(format::kind_of(record.level), message, detail, false);
  // The standard error echo keeps the whole text, with the level name and the target in front.
  if (inner_->echo) {
    std::string line(tessary_log::level_name(record.level));
    line += ' ';
    line += record.target;
    line += ": ";
    line += text;
    line += '\n';
    sys::write_whole(STDERR_FILENO, line);
  }
}

void Journal::put_at(const sys::LocalTime& now, std::string_view kind, std::string_view message,
                     const std::optional<std::string_view>& detail, bool event) const {
  // Like Inner::write, but put takes the caller's local time for both the date switch and the
  // line's clock.
  const Inner::Hold hold(*inner_);
  inner_->put(inner_->files, now, kind, message, detail, event);
}

void Journal::record_panic(std::string_view message, std::string_view location,
                           std::string_view thread, std::string_view backtrace) const {
  Inner& in = *inner_;
  in.panicked.store(true, std::memory_order_relaxed);
  std::string event;
  if (in.label) event += "[" + *in.label + "] ";
  event += "panicked at ";
  event += location;
  event += ": ";
  event += message;
  std::string detail = "thread '";
  detail += thread;
  detail += "'\n";
  detail += backtrace;
  {
    // A zero wait: when the files are busy, or this thread already holds them, the panic lines are
    // skipped rather than waited for, and panic.json below is still written.
    const Inner::Hold hold(in, std::chrono::nanoseconds::zero());
    if (hold.owns()) in.put(in.files, sys::local_now(), "panic", event, detail, true);
  }
  if (in.crash) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    ambervane_base::json::Writer w;
    w.begin_object()
        .key("when")
        .unsigned_integer(static_cast<std::uint64_t>(std::max<std::int64_t>(0, secs)))
        .key("message")
        .string(message)
        .key("location")
        .string(location)
        .key("thread")
        .string(thread)
        .key("backtrace")
        .string(backtrace)
        .end_object();
    replace_file(in.panic_path, w.text());
  }
}

void Journal::finish(std::chrono::milliseconds wait) const {
  Inner& in = *inner_;
  // Without crash tracking there is nothing to do, and a panicked run keeps its marker and gets no
  // exit event.
  if (!in.crash || in.panicked.load(std::memory_order_relaxed)) return;
  // The files first: the marker goes only together with its exit event. Two ends at once meet
  // here, and only the first one finds the marker.
  const Inner::Hold hold(in, wait);
  // panicked is read again under the lock, since another thread may have recorded a panic while
  // this one waited.
  if (!hold.owns() || in.panicked.load(std::memory_order_relaxed)) return;
  if (::unlink((in.dir / "running").c_str()) != 0) return;
  in.put(in.files, sys::local_now(), "exit", "", std::nullopt, true);
  // closed makes put drop every later line, and record_signal checks it too.
  in.files.closed = true;
}

std::optional<tessary_log::Level> level_from_env(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return format::parse_level(*value);
}

Journal init(const tessary_store::App& app, std::string_view version, const Setup& setup) {
  auto g = global().lock();
  // A second init returns the journal already held in GLOBAL and ignores its new arguments.
  if (*g) return **g;
  Setup resolved = setup;
  // An explicit level wins; otherwise the variable named env + "_LOG" is read, and an unset or
  // unknown value leaves open_in's default of Info.
  if (!resolved.level) {
    resolved.level =
        level_from_env(tessary_store::paths::process_env(std::string(app.env) + "_LOG"));
  }
  const fs::path dir =
      app.logs_dir_in(tessary_store::paths::kHost, tessary_store::paths::process_env);
  Journal journal = Journal::open_in(dir, app.name, version, resolved);
  // Installed while GLOBAL is still locked; the hooks only try-lock it, so during this time they
  // skip rather than wait.
  crash::install_hook();
  g->emplace(journal);
  // The sink holds the copy kept in GLOBAL, which is never removed. A facade that already has a
  // sink keeps it, and its level: the journal then gets no records.
  const Journal* expected = nullptr;
  // The sink pointer is set only once; when offer_sink refuses, the facade keeps its own sink and
  // level.
  if (g_sink.compare_exchange_strong(expected, &**g) && tessary_log::offer_sink(sink)) {
    tessary_log::set_max_level(journal.level());
  }
  if (setup.at_exit) crash::register_exit_hook();
  return journal;
}

std::optional<Journal> get() {
  // A copy that shares the same Inner, or nothing before init.
  return *global().lock();
}

void finish() {
  if (auto j = get()) j->finish();
}

void prune(const fs::path& folder, std::string_view name, std::chrono::system_clock::time_point now,
           std::chrono::seconds keep) {
  // A keep too long for the clock's resolution keeps everything.
  if (keep >
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()) -
          std::chrono::seconds(1)) {
    return;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(keep);
  // Stepping with an error code: a folder that changes or fails while listed ends the listing
  // instead of throwing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string file = entry.path().filename().string();
    // Files with any other name in the folder are never removed.
    if (!format::is_own_file(file, name)) continue;
    // Only regular files: never a folder, and never a symbolic link or what it points to.
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A file dated in the future is kept; otherwise it goes once older than keep, so a keep of 7
    // days removes a log last written 8 days ago.
    if (mtime > now) continue;
    if (now - mtime > limit) ::unlink(entry.path().c_str());
  }
}

}  // namespace tessary_journal
