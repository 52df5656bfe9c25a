/*
 * Records the fatal end of the process or of a worker thread into the journal held in GLOBAL. The
 * record is a panic event in the daily log and the session file, plus panic.json when crash
 * tracking is on. install_hook runs once and sets up the terminate handler, the thread panic and
 * start hooks, a pipe, an alternate stack and handlers for five fatal signals. The ordinary paths
 * (panic, on_terminate, on_thread_panic) go through crash::record and Journal::record_panic, while
 * the signal path formats into static buffers with Fixed and writes with plain system calls. The
 * thread-local t_recorded keeps one panic from being recorded twice as it passes several handlers,
 * and g_in_fatal lets only the first fatal signal write.
 */
#include "journal/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include "journal/sys.h"
#include "sync/thread.h"

namespace tessary_journal {

namespace {

// The signals install_hook catches; for each, the disposition found before is saved in g_previous,
// indexed by signal number.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;

// Set on a thread whose panic was already recorded while it unwinds to its end, so that the
// handlers it meets on the way do not record it again.
thread_local bool t_recorded = false;

std::once_flag g_install_once;
std::once_flag g_exit_once;
std::terminate_handler g_previous_terminate = nullptr;
// Dispositions in place before install_hook's, indexed by signal number; restore puts one back
// before that signal is raised again.
struct sigaction g_previous[NSIG];
// Set by the first fatal signal in any thread; any later one only waits, so at most one signal
// record is written per process.
std::atomic<bool> g_in_fatal{false};
// Made by install_hook with both ends non-blocking; when pipe2 fails both stay -1, and a signal
// record then carries an empty backtrace.
int g_pipe[2] = {-1, -1};  // carries backtrace_symbols_fd's text back into the signal handler

bool on_main_thread() {
  // On Linux the main thread's thread id equals the process id, while every other thread has an id
  // of its own.
  return ::syscall(SYS_gettid) == ::getpid();
}

std::string_view own_name() {
  const std::string_view name = tessary_sync::current_name();
  if (on_main_thread()) return name.empty() ? std::string_view("main") : name;
  // Threads not started by spawn report the default "main" as well.
  if (name.empty() || name == "main") return "unnamed";
  return name;
}

// ---- The signal path: no allocation, no locks that wait, only async-signal-safe calls. ----

class Fixed {
 public:
  // Appends into a caller's buffer of fixed capacity without allocating; bytes past cap_ are
  // dropped, so output is cut short, never written past the end.
  Fixed(char* buf, std::size_t cap) : buf_(buf), cap_(cap) {}
  void add(char c) {
    if (len_ < cap_) buf_[len_++] = c;
  }
  void add(std::string_view s) {
    for (const char c : s) add(c);
  }
  // Digits are built least significant first in tmp and copied back reversed; min_digits pads on
  // the left, so 7 with 2 gives "07". The 24 bytes hold the 20 digits of the largest 64-bit value.
  void add_u64(std::uint64_t v, int min_digits = 1) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    for (int i = n; i < min_digits; ++i) add('0');
    while (n > 0) add(tmp[--n]);
  }
  void add_hex(std::uint64_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    add("0x");
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
      const auto d = static_cast<unsigned>((v >> shift) & 0xF);
      // Leading zero nibbles are skipped but the last one always prints, so 0 gives "0x0" and
      // 0x1f00 gives "0x1f00".
      if (d != 0 || started || shift == 0) {
        add(kHex[d]);
        started = true;
      }
    }
  }
  // Tenths of a second as "12.3".
  void add_tenths(std::int64_t tenths) {
    // A negative count prints as 0.0; 123 tenths gives "12", then "." and "3".
    if (tenths < 0) tenths = 0;
    add_u64(static_cast<std::uint64_t>(tenths / 10));
    add('.');
    add(static_cast<char>('0' + tenths % 10));
  }
  // A JSON string literal; at most `max_scalars` Unicode scalar values of s.
  void add_json(std::string_view s, std::size_t max_scalars = SIZE_MAX) {
    static constexpr char kHex[] = "0123456789abcdef";
    add('"');
    std::size_t scalars = 0;
    for (const char c : s) {
      const auto u = static_cast<unsigned char>(c);
      // A byte that is not a continuation byte (10xxxxxx) starts a new scalar; with max_scalars 2
      // the third lead byte breaks the loop, so the cut never splits a multibyte sequence.
      if ((u & 0xC0) != 0x80 && scalars++ == max_scalars) break;
      switch (c) {
        case '"':
          add("\\\"");
          break;
        case '\\':
          add("\\\\");
          break;
        case '\n':
          add("\\n");
          break;
        case '\r':
          add("\\r");
          break;
        case '\t':
          add("\\t");
          break;
        case '\b':
          add("\\b");
          break;
        case '\f':
          add("\\f");
          break;
        default:
          if (u < 0x20) {
            add("\\u00");
            add(kHex[u >> 4]);
            add(kHex[u & 0xF]);
          } else {
            add(c);
          }
      }
    }
    add('"');
  }
  std::string_view view() const { return {buf_, len_}; }
  void clear() { len_ = 0; }

 private:
  char* buf_;
  std::size_t cap_;
  std::size_t len_ = 0;
};

// Static buffers, so the signal path never allocates; one shared set is enough because g_in_fatal
// lets only one thread call record_signal.
char g_backtrace[32768];
char g_detail[33024];
char g_line[262144];  // room for the backtrace with every byte escaped

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

std::string_view safe_backtrace() {
  void* frames[kMaxFrames];
  const int n = ::backtrace(frames, kMaxFrames);
  std::size_t len = 0;
  // backtrace_symbols_fd writes the frames into the pipe and the loop reads them back; the read
  // end is non-blocking, so the loop ends once the pipe is drained, retries on EINTR and stops
  // when g_backtrace is full.
  if (g_pipe[1] >= 0 && n > 0) {
    ::backtrace_symbols_fd(frames, n, g_pipe[1]);
    for (;;) {
      const ssize_t r = ::read(g_pipe[0], g_backtrace + len, sizeof g_backtrace - len);
      if (r > 0) {
        len += static_cast<std::size_t>(r);
        if (len == sizeof g_backtrace) break;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      break;
    }
  }
  while (len > 0 && (g_backtrace[len - 1] == '\n' || g_backtrace[len - 1] == ' ')) --len;
  return {g_backtrace, len};
}

void record_signal(int sig, const siginfo_t* info) {
  char message_buf[160];
  Fixed message(message_buf, sizeof message_buf);
  message.add("fatal signal ");
  message.add(signal_name(sig));
  // Only for these four signals is si_addr a fault address; SIGABRT gets none.
  if (info != nullptr && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)) {
    message.add(" at address ");
    message.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  // A signal carries no source location.
  constexpr std::string_view location = "unknown";
  const std::string_view thread = own_name();
  const std::string_view backtrace = safe_backtrace();

  timespec real{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  const std::int64_t secs = real.tv_sec < 0 ? 0 : real.tv_sec;

  // Only try-locked, since the faulting thread may itself hold GLOBAL; with the lock busy or no
  // journal there, nothing at all is written.
  auto g = global().try_lock();
  if (!g || !**g) return;
  Inner& in = (**g)->inner();
  // Marks the run as panicked, so finish later writes no exit event and leaves the running marker
  // in place.
  in.panicked.store(true, std::memory_order_relaxed);

  Fixed event(g_line, sizeof g_line);
  // A run whose exit event is written takes no more lines.
  if (const Inner::Hold hold(in, std::chrono::nanoseconds::zero());
      hold.owns() && !in.files.closed) {
    timespec mono{};
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    const std::int64_t up_ns =
        static_cast<std::int64_t>(mono.tv_sec) * 1000000000 + mono.tv_nsec - in.start_ns;
    // Uptime rounded to the nearest tenth: 12 340 000 000 ns gives (12 340 000 000 + 50 000 000) /
    // 100 000 000 = 123, printed as 12.3.
    const std::int64_t tenths = up_ns > 0 ? (up_ns + 50000000) / 100000000 : 0;
    const std::int64_t local = secs + sys::last_utc_offset();
    // Local time comes from the last UTC offset sys recorded; the double modulo keeps of_day in
    // 0..86399 even for a negative value, so -10 gives 86390.
    const std::int64_t of_day = ((local % 86400) + 86400) % 86400;

    Fixed detail(g_detail, sizeof g_detail);
    detail.add("thread '");
    detail.add(thread);
    detail.add("'\n");
    detail.add(backtrace);

    // Builds the same "[label] panicked at location: message" text as Journal::record_panic; for
    // the daily log, tabs and line feeds become spaces so the line keeps its columns.
    auto add_event_message = [&](Fixed& out, bool log) {
      if (in.label) {
        out.add('[');
        out.add(*in.label);
        out.add("] ");
      }
      std::string_view parts[] = {"panicked at ", location, ": ", message.view()};
      for (const auto part : parts) {
        for (const char c : part) out.add(log && (c == '\t' || c == '\n') ? ' ' : c);
      }
    };
    if (in.files.log >= 0) {
      event.clear();
      event.add_u64(static_cast<std::uint64_t>(of_day / 3600), 2);
      event.add(':');
      event.add_u64(static_cast<std::uint64_t>(of_day / 60 % 60), 2);
      event.add(':');
      event.add_u64(static_cast<std::uint64_t>(of_day % 60), 2);
      event.add('\t');
      event.add_tenths(tenths);
      event.add("\tpanic\t");
      add_event_message(event, true);
      // The detail goes on lines indented by four spaces, one indent after each line feed, the
      // layout format::log_line uses.
      event.add("\n    ");
      for (const char c : detail.view()) {
        event.add(c);
        if (c == '\n') event.add("    ");
      }
      event.add('\n');
      sys::write_line(in.files.log, in.files.log_torn, event.view());
    }
    // The panic counts against max_events like any other event; once the cap is reached, it is
    // left out of the session file.
    if (in.files.session >= 0 && in.files.events < in.max_events) {
      ++in.files.events;
      char msg_buf[512];
      Fixed msg(msg_buf, sizeof msg_buf);
      add_event_message(msg, false);
      event.clear();
      event.add("{\"t\":");
      event.add_tenths(tenths);
      event.add(",\"k\":\"panic\",\"n\":");
      event.add_json(msg.view());
      event.add(",\"v\":");
      // Cut at 2000 scalars, the same limit as kMaxDetail in format::event_line.
      event.add_json(detail.view(), 2000);
      event.add("}\n");
      sys::write_line(in.files.session, in.files.session_torn, event.view());
    }
  }
  // panic.json is written whether or not the log lines above were, using the time, message, thread
  // and backtrace gathered before the lock.
  if (in.crash) {
    event.clear();
    event.add("{\"when\":");
    event.add_u64(static_cast<std::uint64_t>(secs));
    event.add(",\"message\":");
    event.add_json(message.view());
    event.add(",\"location\":");
    event.add_json(location);
    event.add(",\"thread\":");
    event.add_json(thread);
    event.add(",\"backtrace\":");
    event.add_json(backtrace);
    event.add('}');
    const int fd = sys::open_own(in.panic_path.c_str(), sys::Open::Replace);
    if (fd >= 0) {
      sys::write_whole(fd, event.view());
      ::close(fd);
    }
  }
}

// Puts the disposition back that was there before ours (the default one when that ignored the
// signal, so that a fault cannot repeat for ever).
void restore(int sig) {
  struct sigaction previous = g_previous[sig];
  // A handler set with SA_SIGINFO is restored as it was; only a plain SIG_IGN becomes SIG_DFL.
  if (previous.sa_handler == SIG_IGN && !(previous.sa_flags & SA_SIGINFO)) {
    previous.sa_handler = SIG_DFL;
  }
  ::sigaction(sig, &previous, nullptr);
}

void on_fatal_signal(int sig, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  // exchange lets exactly one thread become the recorder; a thread that is already recorded skips
  // both the record and the wait.
  if (!g_in_fatal.exchange(true) && !t_recorded) {
    record_signal(sig, info);
  } else if (!t_recorded) {
    // Another thread is recording its own fatal signal; give it time to finish before this
    // one ends the process.
    for (int i = 0; i < 50; ++i) {
      // Fifty pauses of 100 ms, so the recorder gets up to five seconds.
      timespec pause{0, 100000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  restore(sig);
  errno = saved_errno;
  // Blocked while this handler runs; delivered with the restored disposition on return. A fault
  // that is not raised repeats its instruction and meets that disposition as well.
  ::raise(sig);
}

// ---- The ordinary paths. ----

void on_terminate() {
  if (!t_recorded) {
    std::string message = "terminate called without an active exception";
    bool already = false;
    // The escaping exception is rethrown to read its text; a Panicked was already recorded by
    // panic, and a throw of any other type is reported as "(not a text)".
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const Panicked&) {
        already = true;
      } catch (const std::exception& e) {
        message = e.what();
      } catch (const char* s) {
        message = s != nullptr ? s : "(not a text)";
      } catch (const std::string& s) {
        message = s;
      } catch (...) {
        message = "(not a text)";
      }
    }
    if (!already) crash::record(message, "unknown");
  }
  // Together with the restored SIGABRT disposition, this keeps the abort that follows from being
  // recorded again as a fatal signal.
  t_recorded = true;
  restore(SIGABRT);
  // The terminate handler found at install time runs next; std::abort ends the process if it
  // returns.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void on_thread_panic(std::string_view thread, std::string_view message) {
  if (t_recorded) {
    t_recorded = false;  // the thread ends now; its record was made by panic()
    return;
  }
  // No earlier record on this thread: the message is recorded under the given thread name, or
  // "unnamed" when that is empty.
  crash::record(message, "unknown", thread.empty() ? std::string_view("unnamed") : thread);
}

// The thread's alternate signal stack; switched off and freed when the thread ends.
struct AltStack {
  char* memory = nullptr;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    delete[] memory;
  }
};
// Its destructor disables the stack before freeing it, so the thread never ends with an alternate
// stack that points at freed memory.
thread_local AltStack t_alt_stack;

void prepare_stack() {
  static constexpr std::size_t kSize = 1 << 16;
  stack_t current{};
  // A thread that already has an enabled alternate stack keeps it; otherwise 64 KiB is allocated,
  // and freed again if sigaltstack refuses it.
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t ss{};
  ss.ss_sp = new char[kSize];
  ss.ss_size = kSize;
  ss.ss_flags = 0;
  if (::sigaltstack(&ss, nullptr) == 0) {
    t_alt_stack.memory = static_cast<char*>(ss.ss_sp);
  } else {
    delete[] static_cast<char*>(ss.ss_sp);
  }
}

}  // namespace

namespace crash {

std::string thread_name() {
  return std::string(own_name());
}

// Allocates through backtrace_symbols, so it is used on the ordinary paths only; the array it
// returns is released with free.
std::string backtrace_text() {
  void* frames[kMaxFrames];
  const int n = ::backtrace(frames, kMaxFrames);
  std::string out;
  if (n <= 0) return out;
  char** symbols = ::backtrace_symbols(frames, n);
  if (symbols == nullptr) return out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    out += symbols[i];
  }
  std::free(symbols);
  return out;
}

void record(std::string_view message, std::string_view location,
            std::optional<std::string_view> thread) {
  const std::string backtrace = backtrace_text();
  const std::string name = thread ? std::string(*thread) : thread_name();
  // The backtrace and name are gathered first; when GLOBAL is busy or empty, nothing is recorded
  // and no wait happens.
  auto g = global().try_lock();
  if (g && **g) (**g)->record_panic(message, location, name, backtrace);
}

void prepare_thread() {
  prepare_stack();
}

void install_hook() {
  std::call_once(g_install_once, [] {
    // The first backtrace loads the unwinder; do it now, not inside a signal handler.
    void* warm[2];
    (void)::backtrace(warm, 2);
    // Non-blocking, so the reads in the signal handler end once the pipe is drained; close-on-exec
    // keeps it out of child programs.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    prepare_stack();
    g_previous_terminate = std::set_terminate(on_terminate);
    tessary_sync::set_panic_handler(on_thread_panic);
    tessary_sync::set_start_hook(prepare_thread);
    // SA_ONSTACK runs the handler on the alternate stack, so a stack overflow can still be
    // recorded; each old disposition goes into g_previous.
    for (const int sig : kFatalSignals) {
      struct sigaction sa {};
      sa.sa_sigaction = on_fatal_signal;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, &g_previous[sig]);
    }
  });
}

void register_exit_hook() {
  std::call_once(g_exit_once, [] { std::atexit(at_exit_hook); });
}

void at_exit_hook() {
  // Only try-locked: if another thread holds GLOBAL while the process exits, finish is skipped.
  auto g = global().try_lock();
  if (g && **g) (**g)->finish();
}

}  // namespace crash

void panic(std::string_view message, std::source_location where) {
  // Location as "file:line:column" from the caller's source_location.
  std::string location = where.file_name();
  location += ':';
  location += std::to_string(where.line());
  location += ':';
  location += std::to_string(where.column());
  crash::record(message, location);
  // std::exit runs the atexit handlers, where at_exit_hook's finish returns early because the run
  // is marked panicked.
  if (on_main_thread()) {
    t_recorded = true;
    std::exit(101);
  }
  // Set before the throw, so on_thread_panic or on_terminate skips a second record when the
  // unwinding Panicked reaches it.
  t_recorded = true;
  throw Panicked{};
}

}  // namespace tessary_journal
