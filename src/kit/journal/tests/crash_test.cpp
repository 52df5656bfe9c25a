// Each case runs in a forked child that opens the process journal with init, so the test
// program itself never installs the hooks.
#include "journal/crash.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include "journal_fixture.h"
#include "sync/thread.h"
#include "testing/slowdown.h"

#if defined(__SANITIZE_ADDRESS__)
#define AMBERVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AMBERVANE_TEST_ASAN 1
#endif
#endif

namespace tessary_journal {
namespace {

using tessary_log::Level;
using testing::JournalTest;

constexpr tessary_store::App kApp{"Ambervane", "AMBERVANE", std::nullopt};

struct Ended {
  bool signalled = false;
  int code = 0;  // the signal, or the exit status
};

class CrashTest : public JournalTest {
 protected:
  // The tests read the child's journal files from here, under the folder run_child gives the child
  // as its data folder.
  fs::path logs() const { return dir_ / "Logs"; }

  // Runs `body` in a child whose journal lives under dir_; the child exits with status 0 after
  // the body (running the exit handlers).
  Ended run_child(const std::function<void()>& body, const char* log_env = nullptr) {
    // Only the child calls init, so crash hooks, the exit hook and the process journal never touch
    // the test program.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("AMBERVANE_DATA_DIR", dir_.c_str(), 1);
      if (log_env != nullptr) {
        ::setenv("AMBERVANE_LOG", log_env, 1);
      } else {
        ::unsetenv("AMBERVANE_LOG");
      }
      body();
      // std::exit runs the registered exit handlers, which is how a child that never calls finish
      // still gets its exit event.
      std::exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // A signalled end reports the signal number; otherwise code is the exit status.
    if (WIFSIGNALED(status)) return Ended{true, WTERMSIG(status)};
    return Ended{false, WEXITSTATUS(status)};
  }

  // panic.json parsed, with the keys in their order.
  ambervane_base::json::Value panic_record() const {
    const std::string text = slurp(logs() / "panic.json");
    // Key order is checked on the raw text, ahead of parsing. "when" has to open the object, and
    // the file has no trailing line feed.
    EXPECT_TRUE(text.starts_with("{\"when\":")) << text;
    const auto when = text.find("\"when\"");
    const auto message = text.find("\"message\"");
    const auto location = text.find("\"location\"");
    const auto thread = text.find("\"thread\"");
    const auto backtrace = text.find("\"backtrace\"");
    EXPECT_TRUE(when < message && message < location && location < thread && thread < backtrace)
        << text;
    EXPECT_FALSE(text.ends_with("\n"));
    auto parsed = ambervane_base::json::parse(text);
    if (!parsed) {
      ADD_FAILURE() << "panic.json is not JSON: " << text;
      return {};
    }
    return parsed->value;
  }

  // The session file's last event must be the panic with this thread and message start.
  void expect_last_event_panic(const std::string& thread, const std::string& message_part) {
    // The panic has to be the last line of the session file: after a panic, finish writes nothing,
    // so a later exit event would fail here.
    const auto events = events_in(logs());
    ASSERT_GE(events.size(), 3u);
    const auto& last = events.back();
    // In an event, k holds the kind, n the message and v the detail, as event_line lays them out.
    EXPECT_EQ(last["k"], "panic");
    const std::string n = last["n"];
    EXPECT_TRUE(n.starts_with("panicked at ")) << n;
    EXPECT_NE(n.find(message_part), std::string::npos) << n;
    const std::string v = last["v"];
    EXPECT_TRUE(v.starts_with("thread '" + thread + "'\n")) << v;
    EXPECT_TRUE(fs::exists(logs() / "running")) << "the marker stays after a panic";
  }
};

tessary_journal::Setup default_setup() {
  return tessary_journal::Setup{};
}

// The second finish, from the exit hook, finds the marker gone and writes nothing, so exactly one
// exit event follows the start.
TEST_F(CrashTest, QuitWritesOneExitEventAndTheExitHookNothingMore) {
  const Ended end = run_child([] {
    init(kApp, "0.1.8", default_setup());
    finish();
  });
  EXPECT_FALSE(end.signalled);
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(fs::exists(logs() / "running"));
  EXPECT_EQ(kinds_in(logs()), (std::vector<std::string>{"start", "exit"}));
}

TEST_F(CrashTest, ExitHookAloneFinishesTheRun) {
  // Without an explicit finish, the exit hook run by std::exit in run_child writes the exit event.
  const Ended end = run_child([] { init(kApp, "0.1.8", default_setup()); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(kinds_in(logs()), (std::vector<std::string>{"start", "exit"}));
}

TEST_F(CrashTest, InitOnceAndTheFacadeReachesTheJournal) {
  const Ended end = run_child(
      [] {
        tessary_journal::Setup first = default_setup();
        first.label = "first";
        const Journal a = init(kApp, "0.1.8", first);
        tessary_journal::Setup second = default_setup();
        second.level = Level::Trace;
        const Journal b = init(kApp, "9.9.9", second);
        // The second init returns the first journal and ignores its Setup. Its Trace level is
        // dropped and the level comes from "  DEBUG " in the environment, trimmed and read
        // case-insensitively. Each distinct exit code shows which check failed.
        if (!a.same_as(b) || b.level() != Level::Debug) std::_Exit(7);
        if (!get() || !get()->same_as(a)) std::_Exit(8);
        tessary_log::debug("ambervane::poll", "through the facade");
        // Trace is below Debug, so this line reaches neither file.
        tessary_log::trace("ambervane::poll", "filtered");
      },
      "  DEBUG ");
  ASSERT_EQ(end.code, 0);
  const std::string daily = slurp(files_starting(logs(), "ambervane-").at(0));
  EXPECT_NE(daily.find("\tdebug\tthrough the facade\n"), std::string::npos) << daily;
  EXPECT_EQ(daily.find("filtered"), std::string::npos);
  EXPECT_EQ(kinds_in(logs()), (std::vector<std::string>{"start", "exit"}))
      << "one journal, one start";
}

TEST_F(CrashTest, AFacadeWithASinkKeepsIt) {
  const Ended end = run_child(
      [] {
        // Static so that the capture-free lambda can count into it.
        static std::atomic<int> seen{0};
        tessary_log::set_sink([](const tessary_log::Record&) { ++seen; });
        tessary_log::set_max_level(Level::Warn);
        // A sink and level set before init stay in place. The warn line reaches the earlier sink
        // and the info line is filtered, even though the environment asks for debug.
        init(kApp, "0.1.8", default_setup());
        tessary_log::warn("ambervane", "to the earlier sink");
        tessary_log::info("ambervane", "below the earlier level");
        if (seen != 1 || tessary_log::max_level() != Level::Warn) std::_Exit(7);
      },
      "debug");
  ASSERT_EQ(end.code, 0);
  const std::string daily = slurp(files_starting(logs(), "ambervane-").at(0));
  // Neither line reaches the journal's daily log, because the earlier sink keeps the facade.
  EXPECT_EQ(daily.find("earlier"), std::string::npos) << daily;
  EXPECT_EQ(kinds_in(logs()), (std::vector<std::string>{"start", "exit"}));
}

TEST_F(CrashTest, NullDereferenceOnTheMainThread) {
  const Ended end = run_child([] {
    init(kApp, "0.1.8", default_setup());
#if defined(AMBERVANE_TEST_ASAN)
    // Under the sanitizer the signal is raised directly, rather than through a real null write.
    std::raise(SIGSEGV);
#else
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
#endif
  });
#if defined(AMBERVANE_TEST_ASAN)
  // The earlier disposition is the sanitizer's own handler, which reports and exits.
  EXPECT_TRUE(end.signalled || end.code != 0);
#else
  // After it writes its record, the crash path still lets the signal end the process.
  EXPECT_TRUE(end.signalled);
  EXPECT_EQ(end.code, SIGSEGV);
#endif
  const auto record = panic_record();
  EXPECT_NE(record.value("message", "").find("SIGSEGV"), std::string::npos);
  EXPECT_EQ(record.value("thread", ""), "main");
  EXPECT_FALSE(record.value("backtrace", "").empty());
  EXPECT_GT(record.value("when", 0LL), 1700000000LL);
  expect_last_event_panic("main", "fatal signal SIGSEGV");
}

TEST_F(CrashTest, AbortOnAWorkerThreadEndsTheProcess) {
  const Ended end = run_child([] {
    init(kApp, "0.1.8", default_setup());
    tessary_sync::spawn("aborter", [] { std::abort(); });
    // The main thread waits forever, so only the abort on the worker can end the child.
    for (;;) ::pause();
  });
  EXPECT_TRUE(end.signalled);
  EXPECT_EQ(end.code, SIGABRT);
  EXPECT_EQ(panic_record().value("thread", ""), "aborter");
  expect_last_event_panic("aborter", "fatal signal SIGABRT");
}

TEST_F(CrashTest, ExceptionEscapingAThreadEndsThatThreadOnly) {
  struct Case {
    const char* name;
    const char* thread;
  };
  for (const Case c : {Case{"reading", "reading"}, Case{"", "unnamed"}}) {
    SCOPED_TRACE(c.thread);
    // Each case starts from an empty folder, so no marker or panic.json is left over from the case
    // before.
    fs::remove_all(logs());
    const fs::path record_path = logs() / "panic.json";
    // The name and path are captured by value for the child's copy of the body.
    const Ended end = run_child([name = std::string(c.name), record_path] {
      init(kApp, "0.1.8", default_setup());
      tessary_sync::spawn(name, [] { throw std::runtime_error("bad reading"); });
      // The record is written by the ending thread; wait until it is complete.
      const auto until =
          std::chrono::steady_clock::now() + tessary_testing::scaled(std::chrono::seconds(30));
      // Polls for the closing brace, within a timeout scaled for slow builds.
      while (!slurp(record_path).ends_with("}") && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Logging still reaches the daily log after a panic (checked below), while the panic stays
      // the session file's last event.
      tessary_log::info("ambervane", "still running");
      finish();  // the run panicked: Quit leaves the marker and writes no exit event
    });
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.code, 0);
    const auto record = panic_record();
    EXPECT_EQ(record.value("message", ""), "bad reading");
    EXPECT_EQ(record.value("thread", ""), c.thread);
    expect_last_event_panic(c.thread, "bad reading");
    EXPECT_NE(slurp(files_starting(logs(), "ambervane-").at(0)).find("still running"),
              std::string::npos);
  }
}

TEST_F(CrashTest, ExplicitPanicOnTheMainThreadExits) {
  const Ended end = run_child([] {
    init(kApp, "0.1.8", default_setup());
    panic("state lost");
  });
  EXPECT_FALSE(end.signalled);
  // An explicit panic on the main thread exits with status 101 instead of a signal. The record's
  // location names this file, so panic takes its caller's location.
  EXPECT_EQ(end.code, 101);
  const auto record = panic_record();
  EXPECT_EQ(record.value("message", ""), "state lost");
  const std::string location = record.value("location", "");
  EXPECT_NE(location.find("crash_test.cpp:"), std::string::npos) << location;
  expect_last_event_panic("main", "crash_test.cpp:");
}

TEST_F(CrashTest, ExplicitPanicOnAWorkerEndsThatThreadOnce) {
  const Ended end = run_child([] {
    init(kApp, "0.1.8", default_setup());
    std::atomic<bool> done{false};
    tessary_sync::spawn("codex", [&done] {
      struct Done {
        std::atomic<bool>& flag;
        // The destructor runs only if the panicking thread unwinds, and its flag tells the main
        // thread that the worker has ended.
        ~Done() { flag = true; }
      } mark{done};
      panic("child gone");
    });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  // The process goes on after the worker's panic and exits normally. The exit hook still writes no
  // exit event, because the run panicked.
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(panic_record().value("message", ""), "child gone");
  expect_last_event_panic("codex", "child gone");
  EXPECT_EQ(kinds_in(logs()), (std::vector<std::string>{"start", "panic"}))
      << "recorded once, no exit event";
}

TEST_F(CrashTest, NonTextExceptionAtTerminate) {
  const Ended end = run_child([] {
    init(kApp, "0.1.8", default_setup());
    // A plain std::thread gets no name, so the record says "unnamed". A thrown int is not text, so
    // the message is "(not a text)".
    std::thread([] { throw 42; }).join();
  });
  EXPECT_TRUE(end.signalled);
  EXPECT_EQ(end.code, SIGABRT);
  EXPECT_EQ(panic_record().value("message", ""), "(not a text)");
  EXPECT_EQ(panic_record().value("thread", ""), "unnamed");
  expect_last_event_panic("unnamed", "(not a text)");
  EXPECT_EQ(kinds_in(logs()), (std::vector<std::string>{"start", "panic"}))
      << "the abort after terminate is not recorded again";
}

TEST_F(CrashTest, NextStartSeesTheUnfinishedRun) {
  // The child aborts without finishing, which leaves the running marker and panic.json behind.
  run_child([] {
    init(kApp, "0.1.8", default_setup());
    std::abort();
  });
  ASSERT_TRUE(fs::exists(logs() / "panic.json"));
  tessary_journal::Setup setup;
  setup.at_exit = false;
  // Opened directly by the test program, without init, with no exit hook wanted.
  const Journal next = Journal::open_in(logs(), "Ambervane", "0.1.8", setup);
  EXPECT_TRUE(next.last_run_unfinished());
  // Opening the journal takes in the earlier panic.json and removes it.
  EXPECT_FALSE(fs::exists(logs() / "panic.json"));
}

}  // namespace
}  // namespace tessary_journal
