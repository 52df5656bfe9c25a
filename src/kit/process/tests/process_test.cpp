/*
 * Runs real programs from /bin and /usr/bin, and reads /proc, to check what a started child
 * actually receives. The checks cover its arguments, exit status or signal, pipes, /dev/null
 * streams, closed descriptors, reset signals, environment and session. `run` pipes standard
 * output, reads it to the end, then waits. `gone` polls /proc until a pid has been reaped, which
 * is how the tests observe the background reapers. Time limits pass through
 * `tessary_testing::scaled`.
 */
#include "process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/slowdown.h"

namespace tessary_process {
namespace {

using namespace std::chrono_literals;

// Reads until end of input or the first error; an error simply ends the text.
std::string read_all(Fd& fd) {
  std::string out;
  char buf[256];
  for (;;) {
    auto n = read_some(fd.get(), buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// Output and exit of `program args...` run with its standard output piped.
struct Ran {
  std::string out;
  Exit exit;
};
// Output is read to the end before waiting, so a child writing more than the pipe holds is not
// left blocked while this thread waits. If the start fails, an empty Ran is returned after the
// failed expectation.
Ran run(Command c) {
  c.out = Stdio::Pipe;
  auto child = start(c);
  EXPECT_TRUE(child) << child.error().text();
  if (!child) return {};
  Ran r;
  r.out = read_all(child->stdout_pipe());
  auto e = child->wait();
  EXPECT_TRUE(e);
  if (e) r.exit = *e;
  return r;
}

// Under `sh -c`, the first argument after the script becomes `$0` and the rest become `$1`
// onwards.
Command sh(std::string script) {
  return Command{"/bin/sh", {"-c", std::move(script)}};
}

// Waits until `pid` no longer exists (reaped, not a zombie); false when that takes far longer
// than it ever should.
bool gone(pid_t pid) {
  // This file exists while the process or its zombie does; once it cannot be read, the pid has
  // been reaped. Polling runs every 5 ms for up to a scaled 20 s.
  const auto stat = "/proc/" + std::to_string(pid) + "/stat";
  const auto until = std::chrono::steady_clock::now() + tessary_testing::scaled(20s);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream f(stat);
    std::string line;
    if (!f || !std::getline(f, line)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Start, RefusesUnusableCommands) {
  struct Case {
    const char* name;
    Command command;
  };
  // The last case fills Command positionally, so its sixth value is the environment.
  const Case cases[] = {
      {"empty program", Command{"", {}}},
      {"relative program", Command{"bin/sh", {"-c", "true"}}},
      {"bare name is never searched", Command{"sh", {"-c", "true"}}},
      {"NUL in an argument", Command{"/bin/sh", {std::string("-c\0x", 4)}}},
      {"environment entry without =", Command{"/bin/true", {}, {}, {}, {}, {{"NOVALUE"}}}},
  };
  for (const auto& c : cases) {
    auto r = start(c.command);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, Error::Kind::Invalid) << c.name;
  }
}

TEST(Start, MissingProgramIsAStartError) {
  auto r = start(Command{"/nonexistent/program", {}});
  ASSERT_FALSE(r);
  // Compares both the exact Error and the text built from it.
  EXPECT_EQ(r.error(), (Error{Error::Kind::Start, ENOENT}));
  EXPECT_EQ(r.error().text(), "could not start the program: No such file or directory");
}

TEST(Start, ArgumentsArriveAsWordsWithoutAShell) {
  // Each argument reaches the child whole; nothing is split or expanded.
  auto r =
      run(Command{"/bin/sh", {"-c", "printf '%s|' \"$@\"", "argv0", "a b", "$HOME", ";ls", "-x"}});
  // "argv0" becomes `$0`, so it is not printed; each remaining word is printed whole, followed by
  // "|".
  EXPECT_EQ(r.out, "a b|$HOME|;ls|-x|");
  EXPECT_TRUE(r.exit.success());
}

TEST(Start, ExitStatusAndSignal) {
  EXPECT_EQ(run(sh("exit 3")).exit, (Exit{3, 0}));
  // The shell sends SIGTERM to itself, so the Exit carries the signal and code 0.
  EXPECT_EQ(run(sh("kill -TERM $$")).exit, (Exit{0, SIGTERM}));
  EXPECT_EQ((Exit{3, 0}).text(), "exit status 3");
  EXPECT_EQ((Exit{0, 9}).text(), "signal 9");
}

TEST(Start, PipesCarryInputAndOutput) {
  auto child = start(Command{"/bin/cat", {}, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(child);
  ASSERT_TRUE(write_all(child->stdin_pipe().get(), "hello\nworld\n"));
  child->stdin_pipe().reset();  // end of input: cat finishes
  EXPECT_EQ(read_all(child->stdout_pipe()), "hello\nworld\n");
  EXPECT_EQ(child->wait().value(), (Exit{0, 0}));
}

TEST(Start, StandardErrorHasItsOwnPipe) {
  // Error output is kept apart from the output, and neither pipe waits for the other's reader.
  Command c = sh("echo out; echo err >&2");
  c.out = Stdio::Pipe;
  c.err = Stdio::Pipe;
  auto child = start(c);
  ASSERT_TRUE(child) << child.error().text();
  // Standard error is read to its end first; this works because the single line on standard output
  // fits in its pipe meanwhile.
  EXPECT_EQ(read_all(child->stderr_pipe()), "err\n");
  EXPECT_EQ(read_all(child->stdout_pipe()), "out\n");
  EXPECT_EQ(child->wait().value(), (Exit{0, 0}));
}

TEST(Start, NullStreamsPointAtDevNull) {
  // Standard output is the pipe `run` sets up, so only descriptors 0 and 2 are checked.
  Command c{"/bin/sh", {"-c", "readlink /proc/self/fd/0 /proc/self/fd/2"}};
  c.in = Stdio::Null;
  c.err = Stdio::Null;
  EXPECT_EQ(run(c).out, "/dev/null\n/dev/null\n");
}

TEST(Start, InheritedDescriptorsAboveTwoAreClosed) {
  // A descriptor left inheritable by mistake must not reach the child.
  const int fd = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  // At 3 or above, the descriptor is not one of the standard streams the child keeps.
  ASSERT_GE(fd, 3);
  const auto n = std::to_string(fd);
  auto r = run(sh("[ -e /proc/self/fd/" + n + " ] && echo open || echo closed"));
  ::close(fd);
  EXPECT_EQ(r.out, "closed\n");
}

TEST(Start, IgnoredSignalsAreResetInTheChild) {
  // This process ignores SIGPIPE (as the application does); the child must not inherit that.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  auto r = run(sh("kill -PIPE $$; echo survived"));
  ::signal(SIGPIPE, previous);
  // SIGPIPE ends the shell before `echo` runs, which only happens because `spawn` restores the
  // default action.
  EXPECT_EQ(r.exit, (Exit{0, SIGPIPE}));
  EXPECT_EQ(r.out, "");
}

TEST(Start, ExplicitEnvironmentReplacesOurs) {
  ::setenv("TESSARY_PROCESS_TEST", "leak", 1);
  Command c{"/usr/bin/env", {}};
  c.env = std::vector<std::string>{"ONLY=this"};
  // The variable set above does not appear; only the given entry does.
  EXPECT_EQ(run(c).out, "ONLY=this\n");
  ::unsetenv("TESSARY_PROCESS_TEST");
}

TEST(Child, WaitForKillAndWaitAgain) {
  auto child = start(Command{"/bin/sleep", {"30"}});
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->running());
  // Sleep for 30 s cannot end within 30 ms, so the result is an empty optional, not an error.
  auto early = child->wait_for(30ms);
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(child->kill());
  EXPECT_EQ(child->wait().value(), (Exit{0, SIGKILL}));
  // The pid is no longer ours: nothing is sent, and the known exit comes back again.
  EXPECT_FALSE(child->running());
  EXPECT_TRUE(child->kill());
  EXPECT_EQ(child->wait().value(), (Exit{0, SIGKILL}));
  EXPECT_EQ(child->try_wait().value(), std::optional<Exit>(Exit{0, SIGKILL}));
}

TEST(Child, WaitForGivesTheExitOfAQuickChild) {
  auto child = start(sh("exit 4"));
  ASSERT_TRUE(child);
  auto r = child->wait_for(tessary_testing::scaled(30s));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::optional<Exit>(Exit{4, 0}));
}

TEST(Child, EmptyChildCannotBeWaitedFor) {
  Child empty;
  EXPECT_FALSE(empty.running());
  // A default Child has pid -1, so `wait` fails with Wait, while `kill` sends nothing and
  // succeeds.
  EXPECT_EQ(empty.wait().error().kind, Error::Kind::Wait);
  EXPECT_TRUE(empty.kill());
}

TEST(Child, DroppedChildIsReapedInTheBackground) {
  pid_t pid;
  {
    auto child = start(sh("exit 0"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // Leaving the scope drops the Child without a wait, so its destructor hands the pid to a reaper,
  // and `gone` sees the zombie disappear.
  EXPECT_TRUE(gone(pid));
}

TEST(Child, MovedChildKeepsItsProcess) {
  auto child = start(Command{"/bin/cat", {}, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(child);
  Child moved = std::move(*child);
  // The moved-from Child has no pid left; closing stdin on the moved one lets cat end.
  EXPECT_FALSE(child->running());
  ASSERT_TRUE(moved.running());
  moved.stdin_pipe().reset();
  EXPECT_EQ(moved.wait().value(), (Exit{0, 0}));
}

TEST(Detached, RunsInItsOwnSessionAndIsReaped) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tessary-process-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto out = (dir / "sid").string();
  // The sixth field of `/proc/<pid>/stat` is the session id; the script writes it, then its own
  // pid, to the file.
  Command c = sh("cut -d' ' -f6 /proc/$$/stat > '" + out + "'; echo $$ >> '" + out + "'");
  c.out = Stdio::Pipe;  // not available detached: becomes /dev/null
  auto pid = start_detached(c);
  ASSERT_TRUE(pid) << pid.error().text();
  // The file is read only after the child has been reaped, so both lines are already written.
  ASSERT_TRUE(gone(*pid));
  std::ifstream f(out);
  std::string sid, self;
  std::getline(f, sid);
  std::getline(f, self);
  EXPECT_EQ(self, std::to_string(*pid));
  EXPECT_EQ(sid, self);  // the session leader is the child itself
  std::filesystem::remove_all(dir);
}

TEST(Io, WritingToAClosedPipeIsAnError) {
  // With SIGPIPE ignored, writing to a pipe that no process reads fails with EPIPE instead of
  // ending the test. The parent's read end was closed in `spawn`, and the child has been waited
  // for.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  auto child = start(Command{"/bin/true", {}, Stdio::Pipe});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait());
  std::string big(1 << 20, 'x');
  auto r = write_all(child->stdin_pipe().get(), big);
  ::signal(SIGPIPE, previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (Error{Error::Kind::Io, EPIPE}));
}

}  // namespace
}  // namespace tessary_process
