#include "app/about.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "about/picture.h"

namespace ambervane::about {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InfoFor, TheProductWithTheBuildsCreditsAndPicture) {
  const tessary_about::AboutInfo info = info_for("0.1.8");
  EXPECT_EQ(info.name, "Ambervane");
  EXPECT_EQ(info.version, "0.1.8");
  EXPECT_EQ(info.author, AUTHOR);
  EXPECT_EQ(info.contact, CONTACT);
  EXPECT_FALSE(AUTHOR.empty());
  EXPECT_NE(CONTACT.find('@'), std::string_view::npos);
  EXPECT_TRUE(info.notes.empty());
  EXPECT_FALSE(info.website.has_value());
  ASSERT_TRUE(info.icon.has_value());
  EXPECT_EQ(info.icon->png.data(), tessary_about::picture::png().data());
  EXPECT_EQ(tessary_about::title(info), "About Ambervane");
}

TEST(DarkFor, TheSettingForcesALookOrFollowsTheDesktop) {
  using A = tessary_ui::Appearance;
  struct Case {
    A appearance;
    bool system_dark;
    bool dark;
  };
  const Case cases[] = {
      {A::System, false, false}, {A::System, true, true}, {A::Light, true, false},
      {A::Light, false, false},  {A::Dark, false, true},  {A::Dark, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dark_for(c.appearance, c.system_dark), c.dark)
        << int(c.appearance.value) << " " << c.system_dark;
  }
}

TEST(NewHeight, FollowsTheContentBeyondHalfAPoint) {
  struct Case {
    float asked;
    float content;
    std::optional<float> wanted;
  };
  const Case cases[] = {
      {0.0f, 152.0f, 200.0f},  // the first frame always asks
      {200.0f, 152.0f, std::nullopt}, {200.0f, 152.5f, std::nullopt},  // 0.5 points: nothing
      {200.0f, 151.5f, std::nullopt}, {200.0f, 152.6f, 200.6f},       {200.0f, 140.0f, 188.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(new_height(c.asked, c.content), c.wanted) << c.asked << " " << c.content;
  }
}

// A stand-in for the program: a script that ignores its arguments and sleeps, or ends at once.
class Open : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("about-open-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    sleeper_ = write_script("sleeper", "#!/bin/sh\nexec sleep 30\n");
    quick_ = write_script("quick", "#!/bin/sh\nexit 0\n");
  }
  void TearDown() override {
    slot_.lock()->reset();  // a child still held is handed to the reaper
    fs::remove_all(dir_);
  }
  std::string write_script(const char* name, const char* body) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << body;
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  pid_t held() {
    auto h = slot_.lock();
    return *h ? (*h)->pid() : -1;
  }
  // Whether a process with this pid exists at all (a zombie counts: it is not reaped yet).
  static bool exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

  fs::path dir_;
  std::string sleeper_;
  std::string quick_;
  Slot slot_;
};

TEST_F(Open, ASecondOpenKillsAndReapsTheFirst) {
  ASSERT_TRUE(open_in(slot_, sleeper_).has_value());
  const pid_t first = held();
  ASSERT_GT(first, 0);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(exists(first));

  ASSERT_TRUE(open_in(slot_, sleeper_).has_value());
  const pid_t second = held();
  EXPECT_NE(second, first);
  // Killed and reaped before the second started: no process, not even a zombie, is left.
  EXPECT_FALSE(exists(first));
  EXPECT_TRUE(exists(second));
  {
    auto h = slot_.lock();
    (void)(*h)->kill();
    (void)(*h)->wait();
  }
}

TEST_F(Open, AnEndedWindowStaysAZombieUntilTheNextOpen) {
  ASSERT_TRUE(open_in(slot_, quick_).has_value());
  const pid_t first = held();
  // It ends by itself and stays a zombie until the next open looks at it.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(exists(first));
  ASSERT_TRUE(open_in(slot_, quick_).has_value());
  EXPECT_FALSE(exists(first));
  auto h = slot_.lock();
  auto ended = (*h)->wait();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success());
}

TEST_F(Open, AFailedStartKeepsTheHeldProcess) {
  ASSERT_TRUE(open_in(slot_, sleeper_).has_value());
  const pid_t first = held();

  const auto missing = open_in(slot_, (dir_ / "missing").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text.find("No such file"), std::string::npos) << missing.error().text;
  const auto no_path = open_in(slot_, std::nullopt);
  ASSERT_FALSE(no_path.has_value());
  EXPECT_FALSE(no_path.error().text.empty());

  // The earlier window was stopped first (as before any start), and the slot still holds it.
  EXPECT_EQ(held(), first);
}

}  // namespace
}  // namespace ambervane::about
