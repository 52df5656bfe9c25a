/*
 * Tests the single-instance lock taken in a folder. take() returns a Lock whose outcome is Held,
 * Busy or Unavailable; the holder writes its process id and a newline to kLockFile. A second taker
 * reads that id through pid_from and writes nothing. A lock file left behind by a finished holder
 * blocks no one, so holding depends on the holder being alive, not on the file existing.
 */
#include "app/instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ambervane::instance {
namespace {

namespace fs = std::filesystem;

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place with a unique, newly made folder.
    char name[] = "/tmp/ambervane-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string lock_text() const {
    std::ifstream in(dir / kLockFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
  }

  fs::path dir;
};

TEST_F(Folder, TheFirstHoldsTheSecondIsToldWhoAndWritesNothing) {
  Lock first = take(dir);
  ASSERT_EQ(first.outcome(), Outcome::Held) << first.error();
  EXPECT_EQ(lock_text(), std::to_string(::getpid()) + "\n");

  // An unchanged write time and a folder holding only the lock file show that the busy taker wrote
  // nothing, not even a temporary file.
  const auto before = fs::last_write_time(dir / kLockFile);
  Lock second = take(dir);
  EXPECT_EQ(second.outcome(), Outcome::Busy);
  EXPECT_EQ(second.holder(), std::optional<pid_t>(::getpid()));
  EXPECT_EQ(lock_text(), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(fs::last_write_time(dir / kLockFile), before);
  EXPECT_EQ(names(), std::vector<std::string>{kLockFile});

  // Moving the lock keeps it held.
  Lock moved = std::move(first);
  EXPECT_EQ(take(dir).outcome(), Outcome::Busy);
}

TEST_F(Folder, ALockFileLeftBehindNeverBlocks) {
  {
    // Stale text is overwritten with this process's id once the lock is taken.
    std::ofstream(dir / kLockFile) << "4711\n";  // a holder that is gone
    Lock lock = take(dir);
    EXPECT_EQ(lock.outcome(), Outcome::Held);
    EXPECT_EQ(lock_text(), std::to_string(::getpid()) + "\n");
  }
  // Released with its holder: the file stays and blocks nobody.
  EXPECT_TRUE(fs::exists(dir / kLockFile));
  // Unreadable text in a free lock file does not block either.
  std::ofstream(dir / kLockFile) << "not a number";
  EXPECT_EQ(take(dir).outcome(), Outcome::Held);
}

TEST_F(Folder, ABusyLockWithUnreadableTextHasNoHolder) {
  Lock first = take(dir);
  ASSERT_EQ(first.outcome(), Outcome::Held);
  // Busy comes from the held lock, not the text, so text that does not parse only loses the
  // holder's id.
  std::ofstream(dir / kLockFile) << "garbage";
  Lock second = take(dir);
  EXPECT_EQ(second.outcome(), Outcome::Busy);
  EXPECT_EQ(second.holder(), std::nullopt);
}

TEST_F(Folder, AFolderThatCannotHoldTheFileIsUnavailable) {
  std::ofstream(dir / "file") << "x";
  // A folder with the lock file's name makes the file impossible to open.
  fs::create_directory(dir / kLockFile);  // the lock's name taken by a folder
  struct Case {
    fs::path folder;
    const char* why;
  };
  const std::vector<Case> cases = {
      {dir / "missing", "missing folder"},
      {dir / "file", "a regular file"},
      {dir, "the lock file is a folder"},
  };
  for (const auto& c : cases) {
    const Lock lock = take(c.folder);
    EXPECT_EQ(lock.outcome(), Outcome::Unavailable) << c.why;
    // Every case carries the operating system's error text.
    EXPECT_NE(lock.error().find("os error"), std::string::npos) << c.why << ": " << lock.error();
  }
  // take never creates a missing folder.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Surrounding whitespace is trimmed; zero, signs, inner spaces, trailing letters and values too
// large for pid_t all give no pid.
TEST(PidFrom, OnlyAPositiveDecimalThatFits) {
  struct Case {
    std::string_view text;
    std::optional<pid_t> pid;
  };
  const std::vector<Case> cases = {
      {"1234\n", 1234},
      {" 42 ", 42},
      {"1", 1},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"12x", std::nullopt},
      {"1 2", std::nullopt},
      {"99999999999", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pid_from(c.text), c.pid) << c.text;
}

}  // namespace
}  // namespace ambervane::instance
