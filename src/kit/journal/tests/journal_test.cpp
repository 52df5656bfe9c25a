/*
 * Exercises the journal end to end in a fresh temporary folder per test. Opening writes a
 * "running" marker holding the start time, a session file of JSON lines, and a tab-separated daily
 * log. The session file holds a head line, then events with kind "k", name "n" and optional detail
 * "v". The tests drive finish, record_panic, log and put_at, sometimes while another thread or the
 * same thread holds the files through Inner::Hold, and read the files back with the fixture's
 * readers. Later tests cover pruning by age, the opener used for the journal's own files, and
 * writes that run into a lowered file size limit.
 */
#include "journal/journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include "journal_fixture.h"

namespace tessary_journal {
namespace {

using tessary_log::Level;
using tessary_log::Record;
using testing::JournalTest;
using namespace std::chrono_literals;

// The default Setup with at_exit turned off, which most tests start from; the link and disk tests
// set the same field by hand.
tessary_journal::Setup quiet_setup() {
  tessary_journal::Setup s;
  s.at_exit = false;
  return s;
}

TEST_F(JournalTest, OpenWritesMarkerHeadAndStartEvent) {
  tessary_journal::Setup setup = quiet_setup();
  setup.label = "test run";
  const auto before = std::chrono::system_clock::now();
  const Journal j = Journal::open_in(dir_ / "Logs", "Ambervane", "0.1.8", setup);
  const auto after = std::chrono::system_clock::now();
  const fs::path logs = dir_ / "Logs";

  // Written during the open, however long that took (whole seconds, either way rounded).
  const auto marker = std::stoll(slurp(logs / "running"));
  EXPECT_GE(marker, std::chrono::system_clock::to_time_t(before) - 1);
  EXPECT_LE(marker, std::chrono::system_clock::to_time_t(after) + 1);

  const auto events = events_in(logs);
  // Exactly two lines: the head line, with the version and a UTC start stamp, then the start
  // event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["version"], "0.1.8");
  EXPECT_TRUE(std::regex_match(events[0]["start"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(events[1]["k"], "start");
  EXPECT_EQ(events[1]["n"], "0.1.8");
  const std::string detail = events[1]["v"];
  // The start event's detail begins with the system name and carries the process id and the
  // Setup's label further on.
  EXPECT_TRUE(detail.starts_with("Linux ")) << detail;
  EXPECT_NE(detail.find(" \xC2\xB7 pid " + std::to_string(::getpid()) + " \xC2\xB7 test run"),
            std::string::npos)
      << detail;
  // Session file names are "session-", a 13-digit number, a dash and 8 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(j.session_path().filename().string(),
                               std::regex(R"(session-\d{13}-[0-9a-f]{8}\.jsonl)")));

  // The daily log is named after the lower-cased app name, and its one line is the time, a
  // one-decimal number that reads 0.0 here, the kind, the name, then the detail.
  const auto logs_files = files_starting(logs, "ambervane-");
  ASSERT_EQ(logs_files.size(), 1u);
  const auto lines = lines_of(logs_files[0]);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\t0\.0\tstart\t0\.1\.8\t.*)")))
      << lines[0];
}

// From the table: crash_tracking alone decides the marker and panic.json, and a session file
// exists only when both switches are on, since "no crash tracking" gets none despite sessions
// being true.
TEST_F(JournalTest, CrashTrackingAndSessionsSwitches) {
  struct Case {
    const char* what;
    bool crash;
    bool sessions;
    bool marker;
    bool session_file;
  };
  const Case cases[] = {
      {"both", true, true, true, true},
      {"no sessions", true, false, true, false},
      {"no crash tracking", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder so files left by one case cannot satisfy the checks of the
    // next.
    const fs::path logs = dir_ / c.what;
    tessary_journal::Setup setup = quiet_setup();
    setup.crash_tracking = c.crash;
    setup.sessions = c.sessions;
    const Journal j = Journal::open_in(logs, "Ambervane", "0.1.8", setup);
    EXPECT_EQ(fs::exists(logs / "running"), c.marker);
    EXPECT_EQ(files_starting(logs, "session-").size(), c.session_file ? 1u : 0u);
    j.record_panic("boom", "a.cpp:1:2", "main", "frame");
    EXPECT_EQ(fs::exists(logs / "panic.json"), c.crash);
  }
  // Without crash tracking, finish writes nothing.
  const fs::path logs = dir_ / "finish";
  tessary_journal::Setup setup = quiet_setup();
  setup.crash_tracking = false;
  const Journal j = Journal::open_in(logs, "Ambervane", "0.1.8", setup);
  j.finish();
  const auto daily = files_starting(logs, "ambervane-");
  ASSERT_EQ(daily.size(), 1u);
  // Only the start line stands in the daily log, so finish added no exit line.
  EXPECT_EQ(lines_of(daily[0]).size(), 1u);
}

// Two finish calls must give one exit event, with an empty name and no "v" key, and the marker
// removed.
TEST_F(JournalTest, FinishWritesOneExitEvent) {
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", quiet_setup());
  j.finish();
  j.finish();
  EXPECT_FALSE(fs::exists(dir_ / "running"));
  EXPECT_EQ(kinds_in(dir_), (std::vector<std::string>{"start", "exit"}));
  const auto events = events_in(dir_);
  EXPECT_EQ(events.back()["n"], "");
  EXPECT_FALSE(events.back().contains("v"));
}

// After a panic, finish neither removes the marker nor adds an exit event, which is what lets the
// next open see the run as unfinished.
TEST_F(JournalTest, PanicRecordThenFinishDoesNothing) {
  tessary_journal::Setup setup = quiet_setup();
  setup.label = "menu";
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", setup);
  j.record_panic("index out of range", "src/poll.cpp:10:5", "reading", "#0 a\n#1 b");
  j.finish();
  EXPECT_TRUE(fs::exists(dir_ / "running")) << "the marker stays after a panic";
  EXPECT_EQ(kinds_in(dir_), (std::vector<std::string>{"start", "panic"}));
  const auto events = events_in(dir_);
  // The panic event's name is built as "[label] panicked at location: message", and its detail as
  // the thread line followed by the backtrace.
  EXPECT_EQ(events.back()["n"], "[menu] panicked at src/poll.cpp:10:5: index out of range");
  EXPECT_EQ(events.back()["v"], "thread 'reading'\n#0 a\n#1 b");

  const std::string record = slurp(dir_ / "panic.json");
  // panic.json is one compact JSON object: the time as a bare number, then message, location,
  // thread and the backtrace with its line feed escaped.
  EXPECT_TRUE(std::regex_match(
      record,
      std::regex(R"(\{"when":\d+,"message":"index out of range","location":"src/poll.cpp:10:5",)"
                 R"("thread":"reading","backtrace":"#0 a\\n#1 b"\})")))
      << record;

  const auto daily = lines_of(files_starting(dir_, "ambervane-").at(0));
  // Five daily lines: start, the panic line, then one continuation line, indented by four spaces,
  // for each line of the detail.
  ASSERT_EQ(daily.size(), 5u);
  EXPECT_NE(daily[1].find("\tpanic\t[menu] panicked at src/poll.cpp:10:5: index out of range"),
            std::string::npos);
  EXPECT_EQ(daily[2], "    thread 'reading'");
  EXPECT_EQ(daily[3], "    #0 a");
  EXPECT_EQ(daily[4], "    #1 b");
}

// A panic recorded while this thread holds the files skips the session event, leaving only start,
// yet panic.json is still written.
TEST_F(JournalTest, PanicWhileTheFilesAreBusyStillWritesTheRecord) {
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", quiet_setup());
  {
    const Inner::Hold held(j.inner());
    j.record_panic("inside a write", "x.cpp:1:1", "main", "");
  }
  EXPECT_EQ(kinds_in(dir_), std::vector<std::string>{"start"});
  EXPECT_TRUE(fs::exists(dir_ / "panic.json"));
}

// The kind of each line of a daily log (its third field); continuation lines have none.
std::vector<std::string> daily_kinds(const std::vector<std::string>& lines) {
  std::vector<std::string> kinds;
  for (const auto& line : lines) {
    // Lines with fewer than three tabs, such as the indented continuation lines, yield no kind;
    // "12:00:00\t0.1\tinfo\tbusy" yields "info".
    const auto a = line.find('\t');
    const auto b = line.find('\t', a + 1);
    const auto c = line.find('\t', b + 1);
    if (a != std::string::npos && b != std::string::npos && c != std::string::npos) {
      kinds.push_back(line.substr(b + 1, c - b - 1));
    }
  }
  return kinds;
}

TEST_F(JournalTest, FinishWhileTheFilesAreBusy) {
  // Another thread holds the files while finish runs: it waits for them within its bound and
  // then writes the event; past the bound the marker stays with no event. The same thread
  // holding them never waits: the marker stays. A removed marker always has its event.
  struct Case {
    const char* what;
    bool other_thread;
    std::chrono::milliseconds held;  // how long the other thread keeps them; 0: until finish ends
    std::chrono::milliseconds wait;  // finish's bound
    bool finished;
  };
  // The first case lets go after 100 ms, well inside 60 s, so finish writes. The second holds
  // until finish returns, so the 50 ms bound runs out. The third holds on the calling thread,
  // where finish does not wait at all.
  const Case cases[] = {
      {"another thread, for a while", true, 100ms, 60s, true},
      {"another thread, past the bound", true, 0ms, 50ms, false},
      {"this thread", false, 0ms, 60s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path logs = dir_ / c.what;
    const Journal j = Journal::open_in(logs, "Ambervane", "0.1.8", quiet_setup());
    if (c.other_thread) {
      // holding makes finish start only once the holder has the files; done tells a holder with a
      // 0 ms time to let go.
      std::atomic<bool> holding{false};
      std::atomic<bool> done{false};
      std::thread holder([&] {
        const Inner::Hold held(j.inner());
        holding = true;
        if (c.held > 0ms) {
          std::this_thread::sleep_for(c.held);
        } else {
          while (!done) std::this_thread::sleep_for(1ms);
        }
      });
      while (!holding) std::this_thread::sleep_for(1ms);
      j.finish(c.wait);
      // Set only after finish has returned, so in the 0 ms case finish meets busy files for its
      // whole bound.
      done = true;
      holder.join();
    } else {
      const Inner::Hold held(j.inner());
      j.finish(c.wait);
    }
    EXPECT_EQ(fs::exists(logs / "running"), !c.finished);
    EXPECT_EQ(kinds_in(logs), c.finished ? (std::vector<std::string>{"start", "exit"})
                                         : (std::vector<std::string>{"start"}));
    // The exit hook comes later and finds the files free: an unfinished end still gets its
    // event then, once.
    j.finish(0ms);
    EXPECT_FALSE(fs::exists(logs / "running"));
    EXPECT_EQ(kinds_in(logs), (std::vector<std::string>{"start", "exit"}));
  }
}

// A writer thread logs without pause around finish. Afterwards a log call, a direct exit through
// put_at and a panic must all leave no trace: exit stays the last daily kind and the only exit
// event.
TEST_F(JournalTest, TheExitEventIsTheRunsLastLine) {
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", quiet_setup());
  const auto record = [&j](const char* text) { j.log(Record{Level::Info, "test", text}); };
  record("before");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) record("busy");
  });
  // Gives the writer time to start, so finish runs among real writes.
  std::this_thread::sleep_for(20ms);
  j.finish();
  std::this_thread::sleep_for(20ms);
  stop = true;
  writer.join();
  record("after");
  // A second exit passed straight to put_at must not add a line after the first.
  j.put_at(sys::local_now(), "exit", "", std::nullopt, true);
  j.record_panic("late", "a.cpp:1:1", "main", "");

  EXPECT_EQ(kinds_in(dir_), (std::vector<std::string>{"start", "exit"}));
  const auto daily = lines_of(files_starting(dir_, "ambervane-").at(0));
  const auto kinds = daily_kinds(daily);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), "exit");
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "exit"), 1);
  EXPECT_EQ(daily.back().find("after"), std::string::npos);
}

// The first run panics, so its marker stays. The second open reports last_run_unfinished, removes
// the old panic.json and writes its own marker. After a clean finish, the third open sees a
// finished run.
TEST_F(JournalTest, NextOpenAfterAnUnfinishedRun) {
  {
    const Journal first = Journal::open_in(dir_, "Ambervane", "0.1.8", quiet_setup());
    EXPECT_FALSE(first.last_run_unfinished());
    first.record_panic("boom", "a.cpp:1:1", "main", "");
    first.finish();
  }
  ASSERT_TRUE(fs::exists(dir_ / "panic.json"));
  const Journal second = Journal::open_in(dir_, "Ambervane", "0.1.8", quiet_setup());
  EXPECT_TRUE(second.last_run_unfinished());
  EXPECT_FALSE(fs::exists(dir_ / "panic.json"));
  EXPECT_TRUE(fs::exists(dir_ / "running"));
  second.finish();
  const Journal third = Journal::open_in(dir_, "Ambervane", "0.1.8", quiet_setup());
  EXPECT_FALSE(third.last_run_unfinished());
}

// max_events counts the start event: start, e0 and e1 fill the 3 slots, so e2 and e3 reach only
// the daily log, which holds start plus e0 to e3, 5 lines.
TEST_F(JournalTest, EventsPastTheCapReachTheDailyLogOnly) {
  tessary_journal::Setup setup = quiet_setup();
  setup.max_events = 3;
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", setup);
  const sys::LocalTime now = sys::local_now();
  for (int i = 0; i < 4; ++i) j.put_at(now, "info", "e" + std::to_string(i), std::nullopt, true);
  const auto events = events_in(dir_);
  ASSERT_EQ(events.size(), 4u);  // head, start, e0, e1
  EXPECT_EQ(events.back()["n"], "e1");
  const auto daily = lines_of(files_starting(dir_, "ambervane-").at(0));
  ASSERT_EQ(daily.size(), 5u);
  EXPECT_TRUE(daily.back().ends_with("\tinfo\te3"));
}

TEST_F(JournalTest, MidnightStartsANewDailyLog) {
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", quiet_setup());
  j.put_at({2030, 1, 31, 23, 59, 59}, "info", "before", std::nullopt, false);
  j.put_at({2030, 2, 1, 0, 0, 0}, "info", "after", std::nullopt, false);
  // Each daily log is named ambervane-YYYY-MM-DD.log after the date of the time passed to put_at,
  // so one second apart across midnight gives two files of one line each.
  const auto before = lines_of(dir_ / "ambervane-2030-01-31.log");
  const auto after = lines_of(dir_ / "ambervane-2030-02-01.log");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(before[0].starts_with("23:59:59\t"));
  EXPECT_TRUE(after[0].starts_with("00:00:00\t"));
  EXPECT_TRUE(after[0].ends_with("\tinfo\tafter"));
}

// With Level::Debug, Debug and above are enabled but Trace is not; Off is never enabled, and a
// journal set to Off enables nothing, not even Error.
TEST_F(JournalTest, RecordsThroughTheSinkEntry) {
  tessary_journal::Setup setup = quiet_setup();
  setup.level = Level::Debug;
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", setup);
  EXPECT_TRUE(j.enabled(Level::Error));
  EXPECT_TRUE(j.enabled(Level::Debug));
  EXPECT_FALSE(j.enabled(Level::Trace));
  EXPECT_FALSE(j.enabled(Level::Off));
  // The trailing line feed is dropped, and the inner one turns "second" into an indented
  // continuation line.
  j.log(Record{Level::Info, "ambervane::poll", "first\nsecond\n"});
  j.log(Record{Level::Trace, "ambervane::poll", "dropped"});
  j.log(Record{Level::Warn, "ambervane::poll", "ends with its line feed\n"});
  const std::string daily = slurp(files_starting(dir_, "ambervane-").at(0));
  EXPECT_NE(daily.find("\tinfo\tfirst\n    second\n"), std::string::npos) << daily;
  EXPECT_NE(daily.find("\twarn\tends with its line feed\t\n"), std::string::npos) << daily;
  EXPECT_EQ(daily.find("dropped"), std::string::npos);
  EXPECT_EQ(daily.find("ambervane::poll"), std::string::npos) << "targets are not written";
  EXPECT_EQ(kinds_in(dir_), std::vector<std::string>{"start"}) << "log records are not events";

  setup.level = Level::Off;
  const Journal off = Journal::open_in(dir_ / "off", "Ambervane", "0.1.8", setup);
  EXPECT_FALSE(off.enabled(Level::Error));
}

// With echo_stderr, a record goes to standard error as the upper-case level, the target, a colon
// and the text unchanged, inner line feed included, plus one final line feed.
TEST_F(JournalTest, EchoCopiesRecordsToStandardError) {
  tessary_journal::Setup setup = quiet_setup();
  setup.echo_stderr = true;
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", setup);
  ::testing::internal::CaptureStderr();
  j.log(Record{Level::Warn, "ambervane::codex", "codex: not installed\nmore"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "WARN ambervane::codex: codex: not installed\nmore\n");
}

// Eight threads each write 400 lines of 300 letters. The file must hold exactly 1 + 3200 lines,
// and each line's digit must match its letter, e.g. t2 with 'c', so no two writes interleaved.
TEST_F(JournalTest, LinesFromManyThreadsStayWhole) {
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", quiet_setup());
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&j, t] {
      const std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        j.log(Record{Level::Info, "t", "t" + std::to_string(t) + " " + body});
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto lines = lines_of(files_starting(dir_, "ambervane-").at(0));
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  // The back-reference \2{299} requires all 300 body characters to be the same letter.
  const std::regex line(R"(\d\d:\d\d:\d\d\t\d+\.\d\tinfo\tt(\d) ([a-h])\2{299})");
  std::smatch m;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], m, line)) << "line " << i << ": " << lines[i];
    ASSERT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a') << lines[i];
  }
}

// Walks /proc/self/fd for descriptors that point into the test folder. Exactly two must be open
// after a log call, and each must carry FD_CLOEXEC so that programs the process starts do not
// inherit them.
TEST_F(JournalTest, HeldDescriptorsAreCloseOnExec) {
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", quiet_setup());
  // A log call, so the daily log is open before the descriptors are counted.
  j.log(Record{Level::Info, "t", "opens the daily log"});
  int held = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (ec || !target.string().starts_with(dir_.string())) continue;
    ++held;
    const int fd = std::stoi(e.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
  }
  EXPECT_EQ(held, 2) << "the daily log and the session file";
}

TEST_F(JournalTest, PruneDeletesOnlyOldFilesOfTheJournal) {
  const auto now = std::chrono::system_clock::now();
  const auto keep = std::chrono::seconds(604800);
  // Writes a file and sets both its access and modification times to now minus age, on the entry
  // itself rather than a link's target.
  auto touch = [&](const std::string& name, std::chrono::system_clock::duration age) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "x";
    const auto when = now - age;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    timespec times[2];
    for (auto& t : times) {
      t.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
      t.tv_nsec = static_cast<long>(ns.count() % 1000000000);
    }
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  struct Case {
    const char* name;
    std::chrono::system_clock::duration age;
    bool stays;
  };
  // A file exactly keep old stays and keep + 1 s goes, so only files strictly older than keep are
  // pruned. A future time (-1h) stays. Only daily log and session names are deleted; a bare
  // ".log", other .log and .jsonl files, the marker and panic.json all stay.
  const Case cases[] = {
      {"ambervane-2026-01-01.log", keep + 1s, false},
      {"ambervane-2026-01-02.log", keep, true},
      {"ambervane-2026-01-03.log", -1h, true},
      {"session-1773064707123-000000ab.jsonl", keep + 1s, false},
      {"session-1773064707124-000000ab.jsonl", 1h, true},
      {".log", keep + 1h, true},
      {"notes.log", keep + 1h, true},
      {"export.jsonl", keep + 1h, true},
      {"running", keep + 1h, true},
      {"panic.json", keep + 1h, true},
  };
  for (const auto& c : cases) touch(c.name, c.age);
  fs::create_directory(dir_ / "ambervane-2025-01-01.log");
  // A link named like a daily log is neither followed nor removed.
  const fs::path outside = dir_ / "kept" / "target.log";
  fs::create_directory(dir_ / "kept");
  std::ofstream(outside) << "x";
  fs::create_symlink(outside, dir_ / "ambervane-2025-01-02.log");
  // Prunes dir_ for the "Ambervane" journal, judged against now with keep as the allowed age.
  prune(dir_, "Ambervane", now, keep);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), c.stays) << c.name;
  EXPECT_TRUE(fs::is_directory(dir_ / "ambervane-2025-01-01.log"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "ambervane-2025-01-02.log"));
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace tessary_journal

namespace tessary_journal {
namespace {

using testing::JournalTest;

// Links and other entries planted at the journal's own names: the journal writes none of them,
// and what they point to stays as it was.
TEST_F(JournalTest, PlantedLinksAtItsOwnNamesAreNeverFollowed) {
  // Links to a victim file are planted at the marker, at panic.json and at today's daily log name
  // before the open. After a line, a panic and finish, the victim must keep its text, and the
  // marker and daily names must still be links.
  const fs::path logs = dir_ / "Logs";
  fs::create_directories(logs);
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "the user's own text";
  const auto today = sys::local_now();
  // Today's daily name is built from the same local date the journal uses, so the planted link
  // sits at the exact name it will try.
  const std::string daily = format::daily_log_name("ambervane", today.year, today.month, today.day);
  for (const char* name : {"running", "panic.json"}) fs::create_symlink(victim, logs / name);
  fs::create_symlink(victim, logs / daily);

  tessary_journal::Setup setup;
  setup.at_exit = false;
  const Journal j = Journal::open_in(logs, "Ambervane", "0.1.8", setup);
  j.put_at(today, "info", "a line", std::nullopt, true);
  j.record_panic("boom", "a.cpp:1:1", "main", "");
  j.finish();

  EXPECT_EQ(slurp(victim), "the user's own text");
  for (const std::string& name : {std::string("running"), daily}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_symlink(logs / name));
  }
  // panic.json is deleted at open (the link itself, not its target) and then written afresh.
  EXPECT_FALSE(fs::is_symlink(logs / "panic.json"));
  // Events still reach the session file, whose name is generated at open and was not planted.
  EXPECT_EQ(kinds_in(logs), (std::vector<std::string>{"start", "info", "panic"}));
}

// The opener every one of the journal's files goes through, over what may stand at a name.
TEST_F(JournalTest, OwnFilesOpenOnlyAsSingleRegularFiles) {
  // Each kind of entry is planted at a fresh name and opened in both Append and Replace modes.
  // Only nothing or a regular file with a single name may open; links, hard links, FIFOs and
  // folders are refused, and the victim keeps its text.
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "keep";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    bool opens;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, true},
      {"a regular file", [](const fs::path& at) { std::ofstream(at) << "old"; }, true},
      {"a link to a file", [&](const fs::path& at) { fs::create_symlink(victim, at); }, false},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(dir_ / "nowhere", at); },
       false},
      {"a second name of a file", [&](const fs::path& at) { fs::create_hard_link(victim, at); },
       false},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const sys::Open how : {sys::Open::Append, sys::Open::Replace}) {
      SCOPED_TRACE(std::string(c.what) + (how == sys::Open::Append ? " (append)" : " (replace)"));
      // The running count gives each case and mode a name of its own, so plants never meet.
      const fs::path at = dir_ / ("own-" + std::to_string(n++));
      c.plant(at);
      const int fd = sys::open_own(at.c_str(), how);
      EXPECT_EQ(fd >= 0, c.opens);
      if (fd >= 0) {
        // write_whole returns the bytes written, 3 for "new".
        EXPECT_EQ(sys::write_whole(fd, "new"), 3u);
        ::close(fd);
        // Append keeps an old "old" in front of "new", while Replace must leave just "new".
        EXPECT_TRUE(slurp(at) == "new" || slurp(at) == "oldnew") << slurp(at);
        if (how == sys::Open::Replace) {
          EXPECT_EQ(slurp(at), "new");
        }
      }
      EXPECT_EQ(slurp(victim), "keep");
    }
  }
}

// A file size limit stands in for a full disk: a write past it stops short (then fails), and
// raising it again frees the disk.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so a write past the limit comes back short or failing instead of ending the
  // process. The current limits are saved for the destructor, and only the soft limit is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  // Not copyable, so the saved limit is restored exactly once.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // The limit is restored before the signal's default action returns, so no write past the old
  // limit meets the default action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, SIG_DFL);
  }

 private:
  // The limits as they stood before the constructor lowered the soft one.
  rlimit saved_{};
};

// The limit sits 40 bytes above the larger file: with a 50-byte session file, 90. The 300-byte
// line is cut partway and the next write gets nothing. After the limit is lifted, the next line in
// both files must begin on a line of its own and read whole.
TEST_F(JournalTest, LinesStayWholeAfterTheDiskFillsAndFrees) {
  tessary_journal::Setup setup;
  setup.at_exit = false;
  const Journal j = Journal::open_in(dir_, "Ambervane", "0.1.8", setup);
  const auto now = sys::local_now();
  const fs::path daily = dir_ / format::daily_log_name("ambervane", now.year, now.month, now.day);
  const fs::path session = j.session_path();
  const auto largest = std::max(fs::file_size(daily), fs::file_size(session));
  {
    const FileSizeLimit full(static_cast<rlim_t>(largest + 40));
    j.put_at(now, "info", std::string(300, 'x'), std::nullopt, true);  // stops inside the line
    j.put_at(now, "info", "lost while full", std::nullopt, true);      // nothing fits
  }
  j.put_at(now, "info", "after", std::string_view("detail"), true);

  const auto log_lines = lines_of(daily);
  ASSERT_FALSE(log_lines.empty());
  // The last daily line is info, name and detail joined by tabs, and the regex below requires it
  // to start with a time, so no cut text was left in front of it.
  EXPECT_EQ(log_lines.back().substr(log_lines.back().find("\tinfo\t")), "\tinfo\tafter\tdetail");
  EXPECT_TRUE(std::regex_match(log_lines.back(), std::regex(R"(\d\d:\d\d:\d\d\t[0-9.]+\t.*)")))
      << log_lines.back();
  const auto events = lines_of(session);
  ASSERT_FALSE(events.empty());
  // The session's last line must parse as JSON on its own, not glued to a cut line.
  const auto last = ambervane_base::json::parse(events.back());
  ASSERT_TRUE(last) << events.back();
  EXPECT_EQ(last->value["n"], "after");
  EXPECT_EQ(last->value["v"], "detail");
}

}  // namespace
}  // namespace tessary_journal
