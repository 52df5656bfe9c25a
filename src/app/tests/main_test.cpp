/*
 * Tests the start-up helpers of the application. They cover picking a role from the process
 * arguments, mapping the settings texts to state values, handing a new icon from another thread to
 * the main queue, and the fixed values of the HTTP client and the journal. The icon test must run
 * on the main thread, and it drains the main queue before posting so that its count sees only its
 * own task.
 */
#include "app/main.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "app/shell.h"
#include "ui/main_queue.h"

namespace ambervane::main {
namespace {

// Only exact, case-sensitive words count, and "--about" wins wherever it stands. So "--About",
// "--about=1", "-about" and "--update " with its trailing space all fall back to MenuBar, as does
// an empty list.
TEST(RoleOf, AboutWinsThenUpdateOtherwiseTheMenuBar) {
  struct Case {
    std::vector<std::string_view> args;
    Role role;
  };
  const std::vector<Case> cases = {
      {{"/app/ambervane"}, Role::MenuBar},
      {{}, Role::MenuBar},
      {{"/app/ambervane", "--about"}, Role::About},
      {{"/app/ambervane", "--update"}, Role::Update},
      {{"/app/ambervane", "--update", "--about"}, Role::About},
      {{"/app/ambervane", "--about", "--update"}, Role::About},
      {{"/app/ambervane", "--About"}, Role::MenuBar},
      {{"/app/ambervane", "--about=1", "-about", "--update "}, Role::MenuBar},
      {{"/app/ambervane", "x", "--update", "y"}, Role::Update},
      // The program path itself takes part.
      {{"--about"}, Role::About},
      // Bytes that are not UTF-8 match neither word.
      {{"/app/ambervane", "--about\xff", "\xff--update"}, Role::MenuBar},
  };
  // The message shows only the argument count, enough to tell the failing case apart.
  for (const Case& c : cases) EXPECT_EQ(role_of(c.args), c.role) << c.args.size();
}

TEST(RoleOf, ReadsTheProcessArguments) {
  char prog[] = "ambervane";
  char update[] = "--update";
  char* argv[] = {prog, update, nullptr};
  // Only the first argc entries are read: with 1, just the program name is seen and "--update" is
  // ignored.
  EXPECT_EQ(role_of(2, argv), Role::Update);
  EXPECT_EQ(role_of(1, argv), Role::MenuBar);
}

TEST(ValuesOf, MapsTheSettingsTexts) {
  struct Case {
    const char* provider;
    const char* at_zero;
    std::vector<std::string> days;
    state::Choice choice;
    state::AtZero zero;
    std::uint8_t bits;
  };
  // The day bits, read from these cases, run from Monday as 1 to Sunday as 64. MON with fri gives
  // 1+16=17, sat with sun 32+64=96, and no days or "weekday" gives all seven, 127. Day names
  // ignore case and surrounding spaces, but "Codex" and "Empty" fall back to Auto and Dot.
  const std::vector<Case> cases = {
      {"auto", "dot", {}, state::Choice::Auto, state::AtZero::Dot, 127},
      {"codex", "zero", {"MON", " fri "}, state::Choice::Codex, state::AtZero::Zero, 17},
      {"claude", "empty", {"sat", "sun"}, state::Choice::Claude, state::AtZero::Empty, 96},
      {"Codex", "Empty", {"weekday"}, state::Choice::Auto, state::AtZero::Dot, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    settings::Settings s;
    s.daily_budget = 22;
    s.provider = c.provider;
    s.at_zero = c.at_zero;
    s.work_days = c.days;
    const state::Values v = values_of(s);
    EXPECT_EQ(v.daily_budget, 22.0);
    EXPECT_EQ(v.provider, c.choice);
    EXPECT_EQ(v.at_zero, c.zero);
    EXPECT_EQ(v.work_days.bits, c.bits);
  }
}

TEST(IconPoster, HandsTheIconToTheMainThread) {
  using ambervane_core::icon::Icon;
  using ambervane_core::icon::Mark;
  using ambervane_core::icon::Palette;
  ASSERT_TRUE(tessary_ui::main_queue::is_main_thread());
  // Drains tasks left by earlier tests so the later run_pending returns 1 only for this post.
  tessary_ui::main_queue::run_pending();
  std::atomic<int> repaints{0};
  const IconPoster post = icon_poster([&repaints] { ++repaints; });
  const Icon icon{61.0, 12.0, Mark::fresh_day(), Palette::codex()};
  // The repaint callback runs at once on the posting thread, but the icon reaches the shell only
  // when the main queue runs the posted task.
  std::thread([&] { post(icon); }).join();
  EXPECT_EQ(repaints.load(), 1);
  EXPECT_NE(shell::last(), icon);  // nothing happens off the queue
  EXPECT_EQ(tessary_ui::main_queue::run_pending(), 1u);
  EXPECT_EQ(shell::last(), icon);
}

// The values every HTTP client of the application is built with, as start-up builds them.
TEST(HttpConfig, TheApplicationsValues) {
  const tessary_net::client::Config c = http_config("9.8.7");
  utsname host{};
  ASSERT_EQ(::uname(&host), 0);
  std::string release;
  // Keeps the leading digits and dots of the kernel release: "6.8.0-45-generic" gives "6.8.0".
  for (const char ch : std::string_view(host.release)) {
    if ((ch < '0' || ch > '9') && ch != '.') break;
    release += ch;
  }
  EXPECT_EQ(c.user_agent, "Ambervane/9.8.7 (Linux " + release + "; x86_64)");
  EXPECT_EQ(c.proxy, tessary_net::client::ProxyChoice::automatic());
  EXPECT_EQ(c.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(c.timeout, std::chrono::seconds(20));
  EXPECT_EQ(c.limit, 8u * 1024 * 1024);
  EXPECT_EQ(c.redirects, 5u);
  EXPECT_FALSE(c.allow_http);
  EXPECT_TRUE(c.enabled);
  // Trust and proxies come from the system and the process environment.
  EXPECT_TRUE(c.ca_file.empty());
  EXPECT_TRUE(c.ca_dir.empty());
  // Empty certificate paths and no environment function leave trust and proxies to the system and
  // the process environment.
  EXPECT_FALSE(c.env);

  // Plain HTTP is refused before anything is sent.
  const auto client = tessary_net::client::Client::make(http_config(VERSION));
  // The request fails with kind Refused and text "http" because allow_http is false, so port 9 is
  // never contacted.
  const auto r = client->request(tessary_net::client::Verb::Get, "http://127.0.0.1:9/").send();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, tessary_net::error::Kind::Refused);
  EXPECT_EQ(r.error().text, "http");
}

// The menu-bar role's journal, as start-up opens it.
TEST(JournalSetup, TheMenuBarRolesValues) {
  const tessary_journal::Setup s = journal_setup();
  EXPECT_EQ(s.level, std::nullopt) << "the environment decides";
  EXPECT_EQ(s.label, std::nullopt);
  EXPECT_EQ(s.keep, std::chrono::hours(24 * 7));
  EXPECT_EQ(s.max_events, 50000u);
  EXPECT_FALSE(s.echo_stderr);
  EXPECT_TRUE(s.crash_tracking);
  EXPECT_TRUE(s.sessions);
  EXPECT_TRUE(s.at_exit);
}

}  // namespace
}  // namespace ambervane::main
