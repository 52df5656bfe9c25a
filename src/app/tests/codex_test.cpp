/*
 * Tests the Codex usage reader piece by piece and then whole. The pieces are the backoff delay and
 * its log text, the search for the executable, the request and answer conversation stepped by hand
 * with fixed clocks, the splitting of child output into checked UTF-8 lines, waiting on the event
 * channel, and the slot that holds the running child. Conversation methods (begin, line, due,
 * wake, exited) each return a Step: what to send, what to report and any failure. deadline() tells
 * when due() must be called next. ReaderTest runs the reader on its own thread against a fake
 * app-server script, takes reports from the ask channel and reads the log file the script writes.
 */
#include "app/codex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/usage.h"
#include "log_capture.h"
#include "testing/slowdown.h"

namespace ambervane::codex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ambervane_core::usage::Gauge;
using ambervane_core::usage::Usage;
using Kind = Status::Kind;
using ::testing::ElementsAre;

// ---------------------------------------------------------------------------------------------
// Delays and their log form.

TEST(CodexBackoff, DoublesFromFiveSecondsUpToTenMinutes) {
  // The delay is five seconds doubled once per failure until it is capped: 7 failures would give
  // 5·2^7 = 640 s, so 600 is returned. The last case, the largest uint32 value, must still come
  // out at 600 rather than wrap to a small delay.
  const std::vector<std::pair<std::uint32_t, std::int64_t>> cases = {
      {0, 5},   {1, 10},  {2, 20},  {3, 40},   {4, 80},           {5, 160},
      {6, 320}, {7, 600}, {8, 600}, {31, 600}, {4294967295U, 600}};
  for (const auto& [failures, seconds] : cases) {
    EXPECT_EQ(backoff(failures).count(), seconds) << failures;
  }
  // Whole seconds print with an "s" suffix and sub-second values in milliseconds; 600 s stays
  // "600s" rather than becoming minutes.
  EXPECT_EQ(duration_text(5s), "5s");
  EXPECT_EQ(duration_text(600s), "600s");
  EXPECT_EQ(duration_text(250ms), "250ms");
}

// ---------------------------------------------------------------------------------------------
// Finding the executable.

struct LocateCase {
  // Names the case in failure messages.
  const char* name;
  // Built in the cases as explicit path, home folder, PATH value and working folder, in that
  // order.
  Places places;
  // The only paths the fake is_file reports as files.
  std::set<std::string> files;
  // The expected result; the Binary flag is true just for paths inside the ChatGPT.app bundle.
  std::optional<Binary> found;
};

// An explicit value is used alone, even when missing, so a file on PATH does not rescue it; an
// empty explicit value counts as none. Otherwise the bundle paths come before PATH, and home tool
// folders come last.
TEST(CodexLocate, OneExplicitPlaceOrTheFirstCandidateThatIsAFile) {
  const fs::path cwd = "/work/here";
  const std::vector<LocateCase> cases = {
      {"explicit file",
       {"/opt/c/codex", "/home/u", "/usr/bin", cwd},
       {"/opt/c/codex"},
       Binary{"/opt/c/codex", false}},
      {"explicit missing file hides the candidates",
       {"/opt/c/codex", "/home/u", "/usr/bin", cwd},
       {"/usr/bin/codex"},
       std::nullopt},
      {"explicit inside the ChatGPT app",
       {"/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex", std::nullopt,
        std::nullopt, cwd},
       {"/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex"},
       Binary{"/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex", true}},
      {"explicit relative path is taken from the working folder",
       {"bin/codex", std::nullopt, std::nullopt, cwd},
       {"/work/here/bin/codex"},
       Binary{"/work/here/bin/codex", false}},
      {"empty explicit value is ignored",
       {"", "/home/u", "/usr/bin", cwd},
       {"/usr/bin/codex"},
       Binary{"/usr/bin/codex", false}},
      {"first candidate wins: the bundle before PATH",
       {std::nullopt, "/home/u", "/usr/bin", cwd},
       {"/usr/bin/codex",
        "/home/u/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex"},
       Binary{"/home/u/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex", true}},
      {"empty PATH entry is the working folder",
       {std::nullopt, std::nullopt, "/nowhere::/usr/bin", cwd},
       {"/work/here/codex", "/usr/bin/codex"},
       Binary{"/work/here/codex", false}},
      {"home folders come last",
       {std::nullopt, "/home/u", "/nowhere", cwd},
       {"/home/u/.bun/bin/codex"},
       Binary{"/home/u/.bun/bin/codex", false}},
      {"nothing anywhere", {std::nullopt, "/home/u", "/usr/bin", cwd}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Besides answering from the case's set, the stub checks that locate only asks about absolute
    // paths, so relative explicit values and empty PATH entries must already be joined to the
    // working folder.
    const auto is_file = [&](const fs::path& p) {
      EXPECT_TRUE(p.is_absolute()) << c.name << ": " << p;
      return c.files.contains(p.string());
    };
    EXPECT_EQ(locate(c.places, is_file), c.found) << c.name;
  }
}

// regular_file follows links: a link to a file counts, while a dangling link, a folder and a
// missing name do not.
TEST(CodexLocate, RegularFilesOnlyWithLinksFollowed) {
  // The process id in the name keeps test processes that run at the same time apart.
  const fs::path dir = fs::temp_directory_path() / ("codex-locate-" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_TRUE(regular_file(dir / "file"));
  EXPECT_TRUE(regular_file(dir / "link"));
  EXPECT_FALSE(regular_file(dir / "dangling"));
  EXPECT_FALSE(regular_file(dir / "folder"));
  EXPECT_FALSE(regular_file(dir / "nothing"));
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// The conversation, stepped by hand.

constexpr std::int64_t kWall = 1'750'000'000;
// The wrapped answer for request 2: primary carries no resetsAt, so the session gauge has no reset
// time; 10080 minutes is the seven-day window.
const std::string kLimits =
    R"({"id":2,"result":{"rateLimits":{"primary":{"usedPercent":12,"windowDurationMins":300},)"
    R"("secondary":{"usedPercent":40,"windowDurationMins":10080,"resetsAt":1750500000},)"
    R"("planType":"plus"}}})";

// Builds an answer without the rateLimits wrapper or planType for the given id. to_string on a
// double writes six decimals, for example 41.000000, which is still a JSON number.
std::string limits_answer(std::uint64_t id, double week) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"result":{"primary":{"usedPercent":12,"windowDurationMins":300},)"
         R"("secondary":{"usedPercent":)" +
         std::to_string(week) + R"(,"windowDurationMins":10080}}})";
}

// Uses the same encoder as the code under test, so expectations compare exact text.
std::string request_line(std::uint64_t id, std::string_view method) {
  return ambervane_core::codex::request(id, method);
}

// Members are built in declaration order, so memory exists before talk is given it. Memory is the
// state that outlives a conversation: the failure count, the kept limits and the binary.
class ConversationTest : public ::testing::Test {
 protected:
  // The default Timings, as the deadlines below show, allow 30 s for an answer and wait 60 s
  // between reads.
  ConversationTest() : talk(memory, "0.1.8", Timings{}) {}

  // Starts the conversation and answers initialize: the first limits request (id 2) is out.
  void started() {
    // begin sends only initialize, with id 1.
    const Step s = talk.begin(t0);
    ASSERT_THAT(s.send, ElementsAre(ambervane_core::codex::initialize(1, "0.1.8")));
    // The initialize answer releases two lines in one step: the initialized notification and the
    // first limits read, id 2.
    const Step r = talk.line(R"({"id":1,"result":{}})", t0 + 1s, kWall);
    ASSERT_THAT(r.send, ElementsAre(ambervane_core::codex::initialized(),
                                    request_line(2, "account/rateLimits/read")));
  }

  Memory memory;
  Conversation talk;
  // A fixed point in time; no real clock is read, so every deadline can be compared exactly.
  Clock::time_point t0 = Clock::time_point() + 1000s;
};

TEST_F(ConversationTest, InitializeThenLimitsAtOnceThenEveryMinute) {
  // Set before the answer so the reset to zero below is visible.
  memory.failures = 4;
  started();
  const Step s = talk.line(kLimits, t0 + 2s, kWall);
  ASSERT_EQ(s.reports.size(), 1U);
  const Reading& r = s.reports[0];
  EXPECT_EQ(r.status, Status::read());
  ASSERT_TRUE(r.limits);
  EXPECT_EQ(r.limits->week, (Gauge{1750500000, 40.0}));
  EXPECT_EQ(r.limits->session, (Gauge{std::nullopt, 12.0}));
  EXPECT_EQ(r.limits->plan, "plus");
  // at holds the wall time passed to line(), not the steady clock.
  EXPECT_EQ(r.limits->at, kWall);
  EXPECT_TRUE(s.send.empty());
  EXPECT_EQ(memory.failures, 0U) << "a limits answer resets the count";
  EXPECT_EQ(memory.kept, r.limits);

  // The next read is due 60 s after the answer at t0+2; once sent, the deadline becomes its 30 s
  // answer limit, t0+92.
  EXPECT_EQ(talk.deadline(), t0 + 62s);
  EXPECT_TRUE(talk.due(t0 + 62s).send == std::vector{request_line(3, "account/rateLimits/read")});
  EXPECT_EQ(talk.deadline(), t0 + 92s) << "the request's own deadline";
}

// The limit is inclusive: due at t0+29 passes and due at exactly t0+30 fails.
TEST_F(ConversationTest, NoAnswerWithinThirtySecondsFails) {
  talk.begin(t0);
  EXPECT_EQ(talk.deadline(), t0 + 30s);
  EXPECT_FALSE(talk.due(t0 + 29s).failure);
  EXPECT_EQ(talk.due(t0 + 30s).failure, "no answer");
}

// Ignored lines: a repeat of the already answered id 1, an error for an id never asked, non-JSON,
// an array, an unrelated notification and a negative id. The deadline stays that of request 2,
// sent at t0+1 with a 30 s limit, so t0+31.
TEST_F(ConversationTest, StaleAndUnaskedAnswersAreIgnoredAndKeepTheDeadline) {
  started();
  for (const std::string line :
       {R"({"id":1,"result":{}})", R"({"id":7,"error":{"message":"x"}})", "not json", "[1,2]",
        R"({"method":"codex/event","params":{}})", R"({"id":-1,"result":{}})"}) {
    const Step s = talk.line(line, t0 + 5s, kWall);
    EXPECT_TRUE(s.send.empty() && s.reports.empty() && !s.failure) << line;
  }
  EXPECT_EQ(talk.deadline(), t0 + 31s);
  EXPECT_EQ(talk.due(t0 + 31s).failure, "no answer");
}

// A wake while a read is out sends nothing but is remembered, so the answer both reports and sends
// read 3 at once; once idle, a wake reads immediately.
TEST_F(ConversationTest, WakeWhilePendingReadsOnceMoreAfterTheAnswer) {
  started();
  EXPECT_TRUE(talk.wake(t0 + 2s).send.empty()) << "one request at a time";
  const Step s = talk.line(kLimits, t0 + 3s, kWall);
  EXPECT_EQ(s.reports.size(), 1U);
  EXPECT_THAT(s.send, ElementsAre(request_line(3, "account/rateLimits/read")));
  // Idle: a wake reads at once.
  talk.line(limits_answer(3, 41), t0 + 4s, kWall);
  EXPECT_THAT(talk.wake(t0 + 5s).send, ElementsAre(request_line(4, "account/rateLimits/read")));
}

// Only the three account methods bring a read; a line carrying both method and id still counts as
// a notification. Each read is answered before the next line, so one request is out at a time and
// ids run 3, 4, 5.
TEST_F(ConversationTest, AccountNotificationsAskForAReadOthersDoNot) {
  started();
  talk.line(kLimits, t0 + 2s, kWall);
  for (const char* method : {"codex/event/task_started", "account/other", "initialized"}) {
    const std::string line = std::string(R"({"method":")") + method + R"("})";
    EXPECT_TRUE(talk.line(line, t0 + 3s, kWall).send.empty()) << method;
  }
  std::uint64_t id = 3;
  for (const char* method :
       {"account/updated", "account/login/completed", "account/rateLimits/updated"}) {
    const std::string line = std::string(R"({"method":")") + method + R"(","id":9})";
    EXPECT_THAT(talk.line(line, t0 + 3s, kWall).send,
                ElementsAre(request_line(id, "account/rateLimits/read")))
        << method;
    talk.line(limits_answer(id, 40), t0 + 3s, kWall);
    ++id;
  }
}

// A refused limits read is followed by account/read (id 4). With an account present, the report is
// the refusal message with the kept limits. The failure count stays 3, and the next read waits 60
// s from t0+12, giving t0+72.
TEST_F(ConversationTest, RefusalWithAnAccountReportsTheKeptLimitsAndTheMessage) {
  started();
  talk.line(kLimits, t0 + 2s, kWall);
  const auto kept = memory.kept;
  memory.failures = 3;
  const Step ask = talk.wake(t0 + 10s);
  ASSERT_THAT(ask.send, ElementsAre(request_line(3, "account/rateLimits/read")));
  const Step refused =
      talk.line(R"({"id":3,"error":{"message":"usage unavailable"}})", t0 + 11s, kWall);
  EXPECT_THAT(refused.send, ElementsAre(request_line(4, "account/read")));
  EXPECT_TRUE(refused.reports.empty());
  const Step account =
      talk.line(R"({"id":4,"result":{"account":{"email":"a@b"}}})", t0 + 12s, kWall);
  ASSERT_EQ(account.reports.size(), 1U);
  EXPECT_EQ(account.reports[0].status, Status::failed("usage unavailable"));
  EXPECT_EQ(account.reports[0].limits, kept);
  EXPECT_FALSE(account.failure) << "a refusal is no failure";
  EXPECT_EQ(memory.failures, 3U) << "only a limits answer resets the count";
  EXPECT_EQ(talk.deadline(), t0 + 72s);
}

TEST_F(ConversationTest, RefusalWithNobodySignedInForgetsTheLimits) {
  // The bundle flag of the kept binary is what the not-signed-in status carries.
  memory.binary = Binary{"/Applications/ChatGPT.app/x/codex", true};
  memory.kept = Usage{};
  started();
  talk.line(R"({"id":2,"error":{"code":1,"message":"sign in first"}})", t0 + 2s, kWall);
  // A null account ends with a report without limits and clears the kept ones.
  const Step s = talk.line(R"({"id":3,"result":{"account":null}})", t0 + 3s, kWall);
  ASSERT_EQ(s.reports.size(), 1U);
  EXPECT_EQ(s.reports[0], (Reading{std::nullopt, Status::not_signed_in(true)}));
  EXPECT_FALSE(memory.kept);
}

// A refused initialize fails with "initialize: " and the message. A fresh Conversation is needed
// for the second half, because talk has already failed.
TEST_F(ConversationTest, RefusedRequestsAndTheEndOfOutputAreFailures) {
  {
    talk.begin(t0);
    EXPECT_EQ(talk.line(R"({"id":1,"error":{"message":"too old"}})", t0, kWall).failure,
              "initialize: too old");
  }
  {
    Memory m;
    Conversation c(m, "0.1.8", Timings{});
    c.begin(t0);
    // A null initialize result is still accepted.
    c.line(R"({"id":1,"result":null})", t0, kWall);
    // A limits error that is a bare string still leads to account/read, which is why the next
    // answer uses id 3.
    c.line(R"({"id":2,"error":"nope"})", t0, kWall);
    EXPECT_EQ(c.line(R"({"id":3,"error":{"message":"locked"}})", t0, kWall).failure,
              "account: locked");
    // The end of the child's output is a failure on its own.
    EXPECT_EQ(c.exited().failure, "app-server exited");
  }
}

TEST_F(ConversationTest, AnswerWithoutAWeeklyWindowIsARead) {
  started();
  // Limits are kept beforehand so that clearing them is visible.
  memory.kept = Usage{};
  // This unwrapped answer has no secondary window: it counts as a read but yields no limits.
  const Step s = talk.line(R"({"id":2,"result":{"primary":{"usedPercent":3}}})", t0, kWall);
  ASSERT_EQ(s.reports.size(), 1U);
  EXPECT_EQ(s.reports[0], (Reading{std::nullopt, Status::read()}));
  EXPECT_FALSE(memory.kept);
}

// ---------------------------------------------------------------------------------------------
// Output lines.

struct Split {
  std::vector<std::string> lines;
  Lines::Verdict verdict = Lines::Verdict::More;
};

// Feeds chunks until a verdict other than More. emit refuses once take lines are held, which Lines
// reports as Gone. With end false, finish is skipped, so a partly received line stays buffered.
Split split(const std::vector<std::string>& chunks, bool end = true, std::size_t take = 1000) {
  Split out;
  Lines lines;
  const Lines::Emit emit = [&](std::string line) {
    if (out.lines.size() >= take) return false;
    out.lines.push_back(std::move(line));
    return true;
  };
  for (const auto& c : chunks) {
    out.verdict = lines.feed(c, emit);
    if (out.verdict != Lines::Verdict::More) return out;
  }
  if (end) out.verdict = lines.finish(emit);
  return out;
}

// CRLF is stripped but a lone CR stays in the line; a final line without an ending is delivered by
// finish. Invalid UTF-8 ends with Bad: lines before it are delivered, nothing after.
TEST(CodexLines, SplitsAtLineEndsAndKeepsTheLastUnterminatedLine) {
  using V = Lines::Verdict;
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    V verdict;
  };
  const std::vector<Case> cases = {
      {"plain", {"a\nb\n"}, {"a", "b"}, V::More},
      {"crlf", {"a\r\nb\r\n"}, {"a", "b"}, V::More},
      {"lone cr stays", {"a\rb\n"}, {"a\rb"}, V::More},
      {"last line without end", {"a\nlast"}, {"a", "last"}, V::More},
      {"split across reads", {"ab", "c\r", "\nd", "e\n"}, {"abc", "de"}, V::More},
      {"empty lines kept", {"\n\n"}, {"", ""}, V::More},
      {"nothing", {}, {}, V::More},
      {"utf-8 text", {"caf\xc3\xa9\n"}, {"caf\xc3\xa9"}, V::More},
      {"invalid byte ends", {"ok\n\xff\nnever\n"}, {"ok"}, V::Bad},
      {"truncated sequence at the end", {"ok\n\xc3"}, {"ok"}, V::Bad},
      {"surrogate", {"\xed\xa0\x80\n"}, {}, V::Bad},
  };
  for (const auto& c : cases) {
    const Split s = split(c.chunks);
    EXPECT_EQ(s.lines, c.lines) << c.name;
    EXPECT_EQ(s.verdict, c.verdict) << c.name;
  }
}

TEST(CodexLines, LinesLongerThanTheLimitEndTheOutput) {
  // kMaxLine counts bytes without the line ending, so a line of exactly that length plus CRLF
  // passes.
  const std::string full(Lines::kMaxLine, 'a');
  EXPECT_EQ(split({full + "\r\n"}).lines.at(0).size(), Lines::kMaxLine);
  // The same length arriving in pieces is still accepted.
  EXPECT_EQ(split({full.substr(0, 100), full.substr(100), "\n"}).verdict, Lines::Verdict::More);
  EXPECT_EQ(split({full + "a\n"}).verdict, Lines::Verdict::Bad);
  // One byte over is Bad as soon as it arrives, without waiting for finish.
  EXPECT_EQ(split({full, "aa"}, false).verdict, Lines::Verdict::Bad) << "before its end arrives";
  EXPECT_EQ(split({full + "a"}).verdict, Lines::Verdict::Bad) << "as a last line";
}

// With take at 1, the second line is refused, giving Gone, and the third is never offered.
TEST(CodexLines, StopsWhenNobodyTakesLines) {
  const Split s = split({"a\nb\nc\n"}, true, 1);
  EXPECT_EQ(s.lines, std::vector<std::string>{"a"});
  EXPECT_EQ(s.verdict, Lines::Verdict::Gone);
}

// read_output sends each line tagged with the given child number, 7 here, and then one Exited once
// the pipe reaches end of file.
TEST(CodexOutput, SendsLinesThenExitedTaggedWithTheChild) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto [tx, rx] = tessary_sync::channel<Event>();
  std::thread reader(read_output, tessary_process::Fd(fds[0]), tx, 7);
  const std::string text = "one\r\ntwo\nthree";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  reader.join();
  std::vector<std::string> got;
  while (auto e = rx.try_recv()) {
    EXPECT_EQ(e->child, 7U);
    got.push_back(e->kind == Event::Kind::Exited ? "<exited>" : e->line);
  }
  EXPECT_THAT(got, ElementsAre("one", "two", "three", "<exited>"));
}

// The receiver is dropped before the reader starts, so sending the first line fails.
TEST(CodexOutput, EndsWithoutExitedWhenTheReaderIsGone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto [tx, rx] = tessary_sync::channel<Event>();
  { auto gone = std::move(rx); }
  ASSERT_EQ(::write(fds[1], "a\n", 2), 2);
  std::thread reader(read_output, tessary_process::Fd(fds[0]), tx, 1);
  // The write end is still open here, so the join returning shows that read_output stopped on the
  // failed send rather than on end of file.
  reader.join();  // returns without waiting for the end of the output
  ::close(fds[1]);
}

// ---------------------------------------------------------------------------------------------
// Waiting, and the child slot.

TEST(CodexWait, WakeEndsItOutputOfStoppedChildrenDoesNot) {
  auto [tx, rx] = tessary_sync::channel<Event>();
  tx.send(Event::line_of(1, "late"));
  tx.send(Event::exited(1));
  tx.send(Event::wake());
  const auto start = Clock::now();
  EXPECT_TRUE(wait(rx, 10s));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(rx.try_recv()) << "the output events were dropped";

  tx.send(Event::exited(2));
  const auto again = Clock::now();
  EXPECT_TRUE(wait(rx, 100ms));
  EXPECT_GE(Clock::now() - again, 100ms);

  { auto gone = std::move(tx); }
  EXPECT_FALSE(wait(rx, 10s)) << "closed";
}

// Signal 0 only probes. Any error other than ESRCH, such as EPERM, counts as alive. An unreaped
// zombie still answers, so false also means the child was reaped.
bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A 30-second sleep, alive until something kills it.
tessary_process::Child sleeper() {
  tessary_process::Command c;
  c.program = "/bin/sleep";
  c.args = {"30"};
  auto child = tessary_process::start(c);
  EXPECT_TRUE(child);
  return std::move(*child);
}

// keep holds a child only if no stop came after the count it is given. A second keep kills and
// reaps the first; stop kills the held child and empties the slot.
TEST(CodexChild, ReplacedAndStoppedChildrenAreKilledAndReaped) {
  auto first = sleeper();
  const pid_t a = first.pid();
  EXPECT_TRUE(keep(std::move(first), stops()));
  auto second = sleeper();
  const pid_t b = second.pid();
  EXPECT_TRUE(keep(std::move(second), stops()));
  EXPECT_FALSE(alive(a)) << "the replaced child is gone, reaped too";
  EXPECT_TRUE(alive(b));
  stop();
  EXPECT_FALSE(alive(b));
  EXPECT_FALSE(CHILD().lock()->has_value());
  stop();  // nothing held: nothing happens
}

// A count taken before a stop makes keep refuse: the child is killed at once, false is returned
// and the slot stays empty.
TEST(CodexChild, AChildStartedAcrossAStopIsEndedAtOnce) {
  const std::uint64_t before = stops();
  auto held = sleeper();
  const pid_t a = held.pid();
  EXPECT_TRUE(keep(std::move(held), before));
  stop();
  EXPECT_EQ(stops(), before + 1);
  EXPECT_FALSE(alive(a));
  // Started by a reader that did not see the stop yet: never held, gone at once.
  auto late = sleeper();
  const pid_t b = late.pid();
  EXPECT_FALSE(keep(std::move(late), before));
  EXPECT_FALSE(alive(b));
  EXPECT_FALSE(CHILD().lock()->has_value());
}

// ---------------------------------------------------------------------------------------------
// The reader against the fake app-server.

fs::path fake_codex() {
  const char* root = std::getenv("AMBERVANE_SOURCE_DIR");
  return fs::path(root != nullptr ? root : ".") / "src/app/tests/fake_codex.sh";
}

class ReaderTest : public ::testing::Test {
 protected:
  // The folder name adds the test name to the process id, so tests never share a log. The
  // variables are set before the reader starts any child, so each child inherits them.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("codex-reader-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "state");
    ::setenv("FAKE_CODEX_LOG", (dir / "log").c_str(), 1);
    ::setenv("FAKE_CODEX_STATE", (dir / "state").c_str(), 1);
  }
  void TearDown() override {
    // The reader stops before the folder goes, since its child may still be writing the log.
    finish();
    ::unsetenv("FAKE_CODEX_MODE");
    fs::remove_all(dir);
  }

  // The stand-in answers at once on a quiet machine; its answer limit only has to outlast a busy
  // one. Only the silent stand-in ever meets it, and that one gets a short limit of its own.
  static constexpr std::chrono::milliseconds kAnswer{20000};

  // Queued events are in the inbox before run starts, so it meets them first. locate is replaced,
  // so nothing searches the disk. run receives its own sender, for the output readers, and atx to
  // deliver reports.
  void begin(const char* mode, std::optional<fs::path> program = fake_codex(),
             std::vector<Event> queued = {},
             std::chrono::milliseconds answer = tessary_testing::scaled(kAnswer)) {
    ::setenv("FAKE_CODEX_MODE", mode, 1);
    auto [tx, rx] = tessary_sync::channel<Event>();
    for (auto& e : queued) tx.send(std::move(e));
    auto [atx, arx] = tessary_sync::channel<poll::Ask>();
    wake_ = tx;
    asks_.emplace(std::move(arx));
    Options options;
    options.version = "0.1.8";
    options.timings.answer = answer;
    // With 40 ms doubling and capped at 200 ms, the failure log lines read 40ms and then 80ms.
    options.timings.backoff = 40ms;
    options.timings.backoff_cap = 200ms;
    options.timings.absent = 30s;
    options.locate = [program]() -> std::optional<Binary> {
      if (!program) return std::nullopt;
      return Binary{*program, false};
    };
    thread_ = std::thread(run, std::move(rx), std::move(tx), std::move(atx), std::move(options));
  }

  // The next report, waiting longer than the stand-in's answer limit.
  Reading next() {
    // Waits longer than the answer limit, so a silent child fails before next gives up.
    auto [ask, why] = asks_->recv_timeout(tessary_testing::scaled(kAnswer + 20s));
    if (!ask) {
      ADD_FAILURE() << "no report";
      return {};
    }
    auto* r = std::get_if<Reading>(&*ask);
    if (r == nullptr) {
      ADD_FAILURE() << "not a reading";
      return {};
    }
    return *r;
  }

  // Ends the reader: its polling thread goes away, and the next report fails.
  void finish() {
    // Returns at once when no reader was started or it has already been joined.
    if (!thread_.joinable()) return;
    asks_.reset();
    wake_.send(Event::wake());
    thread_.join();
  }

  std::vector<std::string> received() const {
    std::ifstream in(dir / "log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::vector<pid_t> started() const {
    std::vector<pid_t> pids;
    for (const auto& l : received()) {
      // The script logs "start <pid>"; the number begins after the six-character prefix.
      if (l.rfind("start ", 0) == 0) pids.push_back(std::stoi(l.substr(6)));
    }
    return pids;
  }

  fs::path dir;
  ambervane::testing::LogCapture logs;
  // Holds a sender of a throwaway channel until begin replaces it, so wakes are never sent through
  // an empty member.
  Inbox wake_{tessary_sync::channel<Event>().first};
  std::optional<tessary_sync::Receiver<poll::Ask>> asks_;
  std::thread thread_;
};

TEST_F(ReaderTest, ReadsTheLimitsThroughNoiseAndOnWake) {
  // What a child stopped earlier still had on its way belongs to no one now.
  begin("normal", fake_codex(), {Event::exited(99), Event::line_of(0, limits_answer(2, 99))});
  const Reading r = next();
  EXPECT_EQ(r.status, Status::read());
  ASSERT_TRUE(r.limits);
  EXPECT_EQ(r.limits->week.used, 40.0);
  EXPECT_EQ(r.limits->session->used, 12.0);
  EXPECT_EQ(r.limits->plan, "plus");
  EXPECT_EQ(r.limits->days, 7U);
  wake_.send(Event::wake());
  EXPECT_EQ(next().status, Status::read());
  finish();
  const auto lines = received();
  // The log expects this order: start, initialize, initialized, read 2, then read 3 after the
  // wake.
  ASSERT_GE(lines.size(), 5U);
  EXPECT_EQ(lines[0].rfind("start ", 0), 0U);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" app-server"));
  EXPECT_EQ(lines[1], ambervane_core::codex::initialize(1, "0.1.8"));
  EXPECT_EQ(lines[2], ambervane_core::codex::initialized());
  EXPECT_EQ(lines[3], request_line(2, "account/rateLimits/read"));
  EXPECT_EQ(lines[4], request_line(3, "account/rateLimits/read"));
  for (const pid_t pid : started()) EXPECT_FALSE(alive(pid)) << "the child was stopped";
  // A successful run logs only its start.
  EXPECT_THAT(logs.messages("ambervane::codex"),
              ElementsAre("codex: starting " + fake_codex().string() + " app-server"));
}

TEST_F(ReaderTest, AnUpdateNotificationBringsANewRead) {
  begin("notify");
  EXPECT_EQ(next().status, Status::read());
  EXPECT_EQ(next().status, Status::read());
}

struct FailureCase {
  const char* mode;
  const char* failed;
  // The answer limit; none: the usual one. A stand-in that never answers meets its limit
  // however long it is, so it gets a short one.
  std::optional<std::chrono::milliseconds> answer = std::nullopt;
};

// Each mode is run in turn with a fresh reader. The first failure report carries no limits, and
// the second comes after the doubled backoff. Removing the log first makes started() see only this
// case's children.
TEST_F(ReaderTest, EachFailureStopsTheChildAndStartsANewOne) {
  const std::vector<FailureCase> cases = {
      {"exit", "app-server exited"},
      {"utf8", "app-server exited"},
      {"long", "app-server exited"},
      {"silent", "no answer", tessary_testing::scaled(1500ms)},
      {"refuse-init", "initialize: unsupported client"},
      {"bad-account", "account: account store locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(dir / "log");
    begin(c.mode, fake_codex(), {}, c.answer.value_or(tessary_testing::scaled(kAnswer)));
    EXPECT_EQ(next(), (Reading{std::nullopt, Status::failed(c.failed)}));
    EXPECT_EQ(next().status, Status::failed(c.failed)) << "after the backoff, again";
    finish();
    std::vector<std::string> again;
    std::size_t starts = 0;
    for (const auto& l : logs.messages("ambervane::codex")) {
      if (l.find("; again in ") != std::string::npos) again.push_back(l);
      if (l.starts_with("codex: starting ")) ++starts;
    }
    ASSERT_GE(again.size(), 2U);
    EXPECT_EQ(again[0], std::string("codex: ") + c.failed + "; again in 40ms");
    EXPECT_EQ(again[1], std::string("codex: ") + c.failed + "; again in 80ms");
    logs.clear();
    // The reader's own count of starts: a child stopped before it noted its start (the silent
    // one, on a busy machine) is missing from the stand-in's.
    EXPECT_GE(starts, 2U);
    for (const pid_t pid : started()) EXPECT_FALSE(alive(pid));
  }
}

TEST_F(ReaderTest, SignInNeededAndRefusals) {
  // The locate stub marks the binary as not bundled, hence not_signed_in(false).
  begin("signed-out");
  EXPECT_EQ(next(), (Reading{std::nullopt, Status::not_signed_in(false)}));
  finish();
  begin("refused");
  EXPECT_EQ(next(),
            (Reading{std::nullopt, Status::failed("sign in first: no account is signed in")}));
}

// The failure after a crash keeps the limits of the first read, and the restart is the second and
// last child.
TEST_F(ReaderTest, ACrashAfterTheFirstAnswerKeepsTheLimitsAndRestarts) {
  begin("crash-once");
  const Reading first = next();
  ASSERT_EQ(first.status, Status::read());
  const Reading failed = next();
  EXPECT_EQ(failed.status, Status::failed("app-server exited"));
  EXPECT_EQ(failed.limits, first.limits);
  EXPECT_EQ(next().status, Status::read());
  EXPECT_EQ(started().size(), 2U);
}

TEST_F(ReaderTest, AStopAskedForIsNoFailure) {
  // The application's end stops the child: the reader ends by itself, with no log line about
  // that end and no report, and starts no child again.
  begin("normal");
  ASSERT_EQ(next().status, Status::read());
  // No finish() here: the stop alone ends the reader thread, and its report channel closes empty.
  stop();
  thread_.join();
  auto [ask, why] = asks_->recv_timeout(10s);
  EXPECT_FALSE(ask.has_value()) << "no report after the stop";
  EXPECT_EQ(why, tessary_sync::RecvError::Closed);
  EXPECT_THAT(logs.messages("ambervane::codex"),
              ElementsAre("codex: starting " + fake_codex().string() + " app-server"));
  const auto pids = started();
  EXPECT_EQ(pids.size(), 1U);
  for (const pid_t pid : pids) EXPECT_FALSE(alive(pid));
}

TEST_F(ReaderTest, AMissingProgramIsNotInstalledAndAWakeLooksAgain) {
  // locate finds nothing; a wake calls it again and reports not installed once more.
  begin("normal", std::nullopt);
  EXPECT_EQ(next(), (Reading{std::nullopt, Status::not_installed()}));
  EXPECT_THAT(logs.messages("ambervane::codex"), ElementsAre("codex: not installed"));
  wake_.send(Event::wake());
  EXPECT_EQ(next(), (Reading{std::nullopt, Status::not_installed()}));
}

TEST_F(ReaderTest, AProgramThatCannotStartIsAStartFailure) {
  // A folder passes no start, and the status text begins with "start: ".
  begin("normal", dir / "state");  // a folder
  const Reading r = next();
  EXPECT_EQ(r.status.kind, Kind::Failed);
  EXPECT_EQ(r.status.text.rfind("start: ", 0), 0U) << r.status.text;
}

}  // namespace
}  // namespace ambervane::codex
