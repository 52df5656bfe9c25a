// The update window child and its waiter, with stand-in programs that exit with a chosen status,
// and the clean-up of stale downloads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app/update/clean_up.h"
#include "app/update/open_window.h"
#include "testing/slowdown.h"
#include "update_fixture.h"

namespace ambervane::update {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::LogCapture;
using testing::TempDir;
namespace fs = std::filesystem;

// A shell script that notes each start in `starts`, waits, then ends as told.
std::string stand_in(const fs::path& folder, const std::string& name, const std::string& end) {
  const fs::path path = folder / name;
  const auto wait = tessary_testing::scaled(std::chrono::milliseconds(300));
  std::ofstream(path) << "#!/bin/sh\necho \"$1\" >> '" << (folder / "starts").string()
                      << "'\nsleep " << static_cast<double>(wait.count()) / 1000.0 << "\n"
                      << end << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

int starts(const fs::path& folder) {
  std::ifstream in(folder / "starts");
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line, "--update");
    ++n;
  }
  return n;
}

bool open_now() {
  return *OPEN.lock();
}

bool closes_within(seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (open_now()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(OpenWindow, AtMostOneWindowAndTheAppRunsOnAfterAnyOtherEnd) {
  struct Case {
    const char* name;
    const char* end;
  };
  const Case cases[] = {
      {"closed", "exit 0"},
      {"failed", "exit 1"},
      {"other status", "exit 4"},
      {"killed", "kill -9 $$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string program = stand_in(dir.path(), "window", c.end);
    open_window_with(program);
    EXPECT_TRUE(open_now());
    open_window_with(program);  // a window is open: no second one
    ASSERT_TRUE(closes_within(tessary_testing::scaled(seconds(30))));
    EXPECT_EQ(starts(dir.path()), 1);
    // A later check may open a new window.
    open_window_with(program);
    ASSERT_TRUE(closes_within(tessary_testing::scaled(seconds(30))));
    EXPECT_EQ(starts(dir.path()), 2);
  }
}

TEST(OpenWindow, AFailedStartLogsTheSystemsTextAndLeavesNoWindowOpen) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "#!/bin/sh\n";  // not executable
  struct Case {
    const char* name;
    std::optional<std::string> program;
    const char* line;
  };
  const Case cases[] = {
      {"missing", (dir.path() / "missing").string(),
       "WARN ambervane::update: update window: No such file or directory"},
      {"not executable", (dir.path() / "plain").string(),
       "WARN ambervane::update: update window: Permission denied"},
      {"no path", std::nullopt, "WARN ambervane::update: update window: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    open_window_with(c.program);
    EXPECT_FALSE(open_now());
    EXPECT_EQ(log.take(), std::vector<std::string>{c.line});
  }
}

TEST(OpenWindowDeathTest, StatusThreeEndsTheApplicationWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string program = stand_in(dir.path(), "window", "exit 3");
  EXPECT_EXIT(
      {
        LogCapture log;
        open_window_with(program);
        std::this_thread::sleep_for(tessary_testing::scaled(seconds(60)));
        std::abort();  // the waiter did not end the process
      },
      ::testing::ExitedWithCode(0), "");
}

// Sets a path's modification time (of a link itself when `link` is set).
void set_time(const fs::path& path, std::chrono::system_clock::time_point t, bool link = false) {
  const auto since = t.time_since_epoch();
  const auto s = std::chrono::duration_cast<seconds>(since);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(s.count());
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0), 0);
}

TEST(CleanUp, StaleOrFutureDownloadsGoFreshOnesStay) {
  const auto now = std::chrono::system_clock::time_point(seconds(1765843200));
  struct Case {
    const char* name;
    std::optional<std::chrono::system_clock::duration> entry_age;  // none: an empty folder
    std::chrono::system_clock::duration folder_age;
    bool stays;
  };
  const Case cases[] = {
      {"59 minutes", minutes(59), minutes(120), true},
      {"61 minutes", minutes(61), minutes(1), false},
      {"exactly an hour", minutes(60), minutes(1), false},
      {"in the future", -minutes(60), minutes(1), false},
      {"a second from now", -seconds(1), minutes(1), false},
      {"just written", seconds(0), minutes(1), true},
      {"empty and old", std::nullopt, minutes(61), false},
      {"empty and fresh", std::nullopt, minutes(10), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir.path() / "update";
    fs::create_directories(folder / "nested");
    if (c.entry_age) {
      std::ofstream(folder / "Ambervane.dmg.partial") << "x";
      set_time(folder / "Ambervane.dmg.partial", now - *c.entry_age);
      set_time(folder / "nested", now - minutes(300));
    } else {
      fs::remove(folder / "nested");
    }
    set_time(folder, now - c.folder_age);
    clean_up_in(folder, now);
    EXPECT_EQ(fs::exists(folder), c.stays);
  }
}

TEST(CleanUp, LinksAreFollowedAndAMissingFolderIsNoFault) {
  const auto now = std::chrono::system_clock::time_point(seconds(1765843200));
  TempDir dir;
  const fs::path folder = dir.path() / "update";
  fs::create_directories(folder);
  std::ofstream(dir.path() / "target") << "x";
  set_time(dir.path() / "target", now - minutes(5));
  fs::create_symlink(dir.path() / "target", folder / "link");
  set_time(folder / "link", now - minutes(500), true);
  set_time(folder, now - minutes(500));
  clean_up_in(folder, now);
  EXPECT_TRUE(fs::exists(folder));

  // Removing the folder removes the link, never what it points to.
  set_time(dir.path() / "target", now - minutes(90));
  clean_up_in(folder, now);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(dir.path() / "target"));

  clean_up_in(dir.path() / "never made", now);
  EXPECT_FALSE(fs::exists(dir.path() / "never made"));
}

}  // namespace
}  // namespace ambervane::update
