// The sign-in, Codex and settings pages: their texts, and what each control does to the state,
// settings.json, the login item, the keychain, the icon and the log.
#include "app/pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cfloat>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/popover.h"
#include "app/settings.h"
#include "links/recording_opener.h"
#include "log/log.h"
#include "log_lines.h"
#include "secrets/memory.h"
#include "testing/headless_toolkit.h"
#include "testing/slowdown.h"
#include "ui/fonts.h"

namespace ambervane::popover {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state::Problem;
using state::SignIn;
using tessary_popover::CardResponse;
using tessary_popover::card::Kind;
using tessary_popover::card::Row;
using tessary_popover::empty::InviteAction;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The accent every invite is expected to carry, whatever its sign-in status.
constexpr tessary_popover::Colour kAccent = tessary_popover::rgba(229, 103, 62);

TEST(InviteFor, ByStatus) {
  struct Case {
    SignIn sign_in;
    std::string title, body, button;
    std::optional<std::string> error;
    bool waiting;
  };
  // Idle and failed share the same title, body and button and differ only in the error line; only
  // waiting changes the texts and sets waiting.
  const Case cases[] = {
      {SignIn::idle(), "Sign in to Claude", "Only your usage limits are read",
       "Sign in with Claude", std::nullopt, false},
      {SignIn::waiting("https://x.invalid/a"), "Continue in the browser",
       "Allow Ambervane, then come back", "Waiting…", std::nullopt, true},
      {SignIn::failed(), "Sign in to Claude", "Only your usage limits are read",
       "Sign in with Claude", "Sign-in failed · try again", false},
  };
  for (const Case& c : cases) {
    const tessary_popover::Invite i = invite_for(c.sign_in);
    EXPECT_EQ(i.title, c.title);
    EXPECT_EQ(i.body, c.body);
    EXPECT_EQ(i.button, c.button);
    EXPECT_EQ(i.error, c.error);
    EXPECT_EQ(i.waiting, c.waiting);
    EXPECT_EQ(i.accent, kAccent);
  }
}

// Only a refused sign-in reads as expired; no problem, not signed in and a network problem all
// read "Not signed in".
TEST(SignInFooter, ExpiredOnlyForRefused) {
  EXPECT_EQ(sign_in_footer(Problem::refused()), "Sign-in expired");
  EXPECT_EQ(sign_in_footer(Problem::not_signed_in()), "Not signed in");
  EXPECT_EQ(sign_in_footer(std::nullopt), "Not signed in");
  EXPECT_EQ(sign_in_footer(Problem::network("dns")), "Not signed in");
}

TEST(CodexEmpty, ByStatus) {
  using ambervane_core::codex::Status;
  struct Case {
    Status status;
    EmptyTexts texts;
  };
  // Starting and read show the same "Reading…" note with no body; the other statuses put their
  // reason in the body, and the flag of not_signed_in picks which sign-in instruction appears.
  const Case cases[] = {
      {Status::starting(), {"No Codex limits", "", "Reading…"}},
      {Status::read(), {"No Codex limits", "", "Reading…"}},
      {Status::not_installed(), {"No Codex limits", "Codex is not installed on this Mac", ""}},
      {Status::not_signed_in(true),
       {"Codex not signed in", "Sign in to Codex in the ChatGPT app", ""}},
      {Status::not_signed_in(false), {"Codex not signed in", "Sign in with codex login", ""}},
      {Status::failed("gone"), {"No Codex limits", "Codex didn't answer", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(codex_empty(c.status), c.texts) << c.status.debug();
}

TEST(BudgetDetail, SpreadsTheWeekOverTheWorkDays) {
  using ambervane_core::budget::WorkDays;
  struct Case {
    double daily;
    std::uint8_t bits;
    std::string detail;
  };
  // The daily percentage is spread over the week's work days: 15 × 7 / 5 = 21, 10 × 7 / 3 ≈ 23.3
  // shown as 23, and 50 × 7 / 1 = 350; with all seven days on, the detail gives no work-day figure
  // at all.
  const Case cases[] = {
      {15, WorkDays::kAll, "of the weekly limit"},
      {15, 0b0011111, "21 % on a work day"},
      {10, 0b0000111, "23 % on a work day"},
      {50, 0b0000001, "350 % on a work day"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(budget_detail(c.daily, WorkDays{c.bits}), c.detail) << int(c.bits);
  }
}

// Pins TZ to UTC around each test so local-time formatting gives the same clock times on any
// machine.
class InUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // had_ separates an unset TZ from a set one, so TearDown can restore the previous environment
    // exactly; tzset reloads the zone after each change.
    had_ = tz != nullptr;
    if (tz) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  bool had_ = false;
  std::string old_;
};

using UpdatesDetailIn = InUtc;

TEST_F(UpdatesDetailIn, ByPhaseAndCheckTime) {
  using update::Phase;
  // Monday 15 December 2025, 12:00 UTC.
  constexpr std::int64_t now = 1'765'800'000;
  const double today_0805 = 1'765'785'900.7;  // 08:05:00.7 the same day
  const double may_3_1730 = 1'746'293'400.0;  // 3 May 2025 17:30
  struct Case {
    const char* what;
    update::Status status;
    UpdatesDetail detail;
  };
  // The .7 of a second is dropped from 08:05. A check today shows the time alone, another day adds
  // day and month; no time, NaN and 1e300 all read "Not checked yet". A Checking, UpToDate or
  // Problem phase replaces the time text, and only Problem sets the flag.
  const Case cases[] = {
      {"today", {today_0805, {}}, {"Last checked 08:05", false}},
      {"another day", {may_3_1730, {}}, {"Last checked 3 May 17:30", false}},
      {"never", {std::nullopt, {}}, {"Not checked yet", false}},
      {"not a number", {std::nan(""), {}}, {"Not checked yet", false}},
      {"beyond the calendar", {1e300, {}}, {"Not checked yet", false}},
      {"checking", {today_0805, {Phase::Kind::Checking, {}}}, {"Checking…", false}},
      {"up to date", {today_0805, {Phase::Kind::UpToDate, {}}}, {"Up to date", false}},
      {"problem", {today_0805, {Phase::Kind::Problem, {}}}, {"Couldn't check", true}},
  };
  for (const Case& c : cases) EXPECT_EQ(updates_detail(c.status, now), c.detail) << c.what;
}

TEST(AccountRow, SignedInWithPlanOrNot) {
  state::State s;
  s.claude = ambervane_core::usage::Usage{};
  s.claude->plan = "max";
  Row row = account_row(s);
  // With a reading the row is an action whose red button signs out, its detail naming the plan
  // label when a plan is known.
  const auto* action = std::get_if<Kind::Action>(&row.kind.v);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->detail, ambervane_core::usage::plan_label("max") + " · signed in");
  EXPECT_EQ(action->button, "Sign out");
  EXPECT_EQ(action->button_tint, tessary_popover::kRed);

  s.claude->plan.reset();
  row = account_row(s);
  EXPECT_EQ(std::get<Kind::Action>(row.kind.v).detail, "Signed in");

  // Even with a reading still present, a not-signed-in or refused problem or a waiting sign-in
  // turns the row into a plain value with no detail.
  for (const auto& [problem, sign_in] :
       {std::pair{std::optional<Problem>(Problem::not_signed_in()), SignIn::idle()},
        std::pair{std::optional<Problem>(Problem::refused()), SignIn::idle()},
        std::pair{std::optional<Problem>(), SignIn::waiting("https://x.invalid")}}) {
    s.problem = problem;
    s.sign_in = sign_in;
    row = account_row(s);
    const auto* value = std::get_if<Kind::Value>(&row.kind.v);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->value, "Not signed in");
    EXPECT_EQ(value->detail, "");
  }
}

TEST(PreferenceRows, ShowTheStateInTheirOrder) {
  state::State s;
  s.daily_budget = 12;
  s.at_zero = state::AtZero::Empty;
  s.work_days.bits = 0b0000101;  // Monday and Wednesday
  // The third argument is the login item's state and shows as the switch.
  const auto rows = preference_rows(s, tessary_ui::Appearance::Dark, true);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].id, "budget");
  EXPECT_EQ(std::get<Kind::Stepper>(rows[0].kind.v).value, "12 %");
  // 12 % over two work days gives 12 × 7 / 2 = 42 %.
  EXPECT_EQ(std::get<Kind::Stepper>(rows[0].kind.v).detail, "42 % on a work day");
  EXPECT_TRUE(std::get<Kind::Switch>(rows[1].kind.v).on);
  // Rows come in the order budget, login switch, theme, zero mark, work days; Dark and Empty are
  // both index 2 of their tabs.
  EXPECT_EQ(std::get<Kind::Tabs>(rows[2].kind.v).selected, 2u);
  EXPECT_THAT(std::get<Kind::Tabs>(rows[2].kind.v).options, ElementsAre("Auto", "Light", "Dark"));
  EXPECT_EQ(std::get<Kind::Tabs>(rows[3].kind.v).selected, 2u);
  EXPECT_THAT(std::get<Kind::Tabs>(rows[3].kind.v).options, ElementsAre("Dot", "0", "Empty"));
  // Chips run Monday to Sunday with bit 0 as Monday, so bits 0 and 2 turn on the first and third
  // chips.
  EXPECT_THAT(std::get<Kind::Chips>(rows[4].kind.v).options,
              ElementsAre("M", "T", "W", "T", "F", "S", "S"));
  EXPECT_THAT(std::get<Kind::Chips>(rows[4].kind.v).on,
              ElementsAre(true, false, true, false, false, false, false));
}

// ---- The controls, against a temporary settings file and recording services ----

namespace log_lines = ambervane::testing::log_lines;

// Each test gets a popover over an empty state, a settings path in a folder of its own, and hooks
// that record what the popover asks of the login item, icon, browser and update thread instead of
// doing it.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    log_lines::start();
    // The folder is named by process id and test name, so concurrent runs and separate tests never
    // share a settings file.
    dir_ = fs::temp_directory_path() /
           ("pages-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    settings_ = dir_ / "settings.json";
    auto [tx, rx] = tessary_sync::channel<poll::Ask>();
    // The receiving end is kept in asks_ for the whole test; nothing reads it.
    asks_.emplace(std::move(rx));
    state_ = state::create({});
    popover_ = make(settings_, tx);
  }
  void TearDown() override {
    // The popover is destroyed before the log sink is cleared and the folder removed.
    popover_.reset();
    tessary_log::set_sink(nullptr);
    fs::remove_all(dir_);
  }

  std::unique_ptr<Popover> make(const fs::path& settings_file, poll::AskSender tx,
                                std::optional<login::Login> login = std::nullopt) {
    Hooks h;
    // A fixed clock in milliseconds: the same instant as now in UpdatesDetailIn, times 1000.
    h.now_ms = [] { return std::int64_t{1'765'800'000'000}; };
    h.login_enabled = [this] { return login_on_; };
    // Records each request as the label plus " on" or " off", and flips login_on_ only when
    // login_accepts_ is set, returning that same answer, so the switch can be checked against what
    // the system reports.
    h.set_login = [this](std::string_view label, bool on) {
      login_asks_.push_back(std::string(label) + (on ? " on" : " off"));
      if (login_accepts_) login_on_ = on;
      return login_accepts_;
    };
    h.set_icon = [this](const ambervane_core::icon::Icon& icon) { icons_.push_back(icon); };
    h.vault = vault_;
    h.user = [] { return std::string("tester"); };
    // Records every address, including those that fail to open while open_fails_ is set.
    h.open_url =
        [this](std::string_view url) -> ambervane_base::Expected<void, tessary_links::Error> {
      opened_.push_back(std::string(url));
      if (open_fails_) return ambervane_base::unexpected(tessary_links::Error::failed());
      return {};
    };
    h.update_status = [this] { return update_status_; };
    // Records only the manual flag of each command; sending always succeeds.
    h.send_update = [this](update::Command c) {
      sent_.push_back(c.manual);
      return true;
    };
    return std::make_unique<Popover>(
        popover::Setup{std::move(tx), state_, settings_file, "0.1.8",
                       tessary_ui::Appearance::System, std::move(login)},
        std::move(h));
  }

  state::State snapshot() { return *state_->lock(); }
  // Sends one control response with a row id, a kind and a value over a fresh copy of the state.
  // The tests use kinds 1 and 2 for the stepper, 3 for the switch, 4 with a tab index and 5 with a
  // chip index.
  void respond(std::string id, std::int64_t kind, std::size_t value = 0) {
    popover_->preference(CardResponse{{}, kind, value, std::move(id)}, snapshot());
  }
  std::string file() const {
    std::ifstream in(settings_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> lines() { return log_lines::logged(); }

  fs::path dir_;
  fs::path settings_;
  std::optional<poll::AskReceiver> asks_;
  state::Shared state_;
  std::unique_ptr<Popover> popover_;
  bool login_on_ = false;
  bool login_accepts_ = true;
  std::vector<std::string> login_asks_;
  std::vector<ambervane_core::icon::Icon> icons_;
  std::shared_ptr<tessary_secrets::memory::Memory> vault_ =
      std::make_shared<tessary_secrets::memory::Memory>();
  std::vector<std::string> opened_;
  bool open_fails_ = false;
  std::optional<update::Status> update_status_;
  std::vector<bool> sent_;
};

TEST_F(Controls, BudgetStepsWithinItsLimitsAndWritesEachChange) {
  struct Case {
    double from;
    std::int64_t kind;         // 1 minus, 2 plus
    std::optional<double> to;  // none: nothing changes and nothing is written
  };
  // The budget moves in steps of 1 between 5 and 50; a step past either limit leaves the value,
  // the file and the icon untouched.
  const Case cases[] = {{15, 2, 16},           {15, 1, 14}, {5, 1, std::nullopt},
                        {50, 2, std::nullopt}, {49, 2, 50}, {6, 1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.kind));
    // The file is removed for each case so its presence afterwards proves a write.
    fs::remove(settings_);
    icons_.clear();
    state_->lock()->daily_budget = c.from;
    respond("budget", c.kind);
    EXPECT_EQ(snapshot().daily_budget, c.to.value_or(c.from));
    if (c.to) {
      const auto written = ambervane::settings::read(settings_);
      EXPECT_FALSE(written.problem.has_value());
      EXPECT_EQ(written.settings.daily_budget, *c.to);
      // Each applied step updates the status item's icon exactly once.
      EXPECT_EQ(icons_.size(), 1u);
    } else {
      EXPECT_FALSE(fs::exists(settings_));
      EXPECT_TRUE(icons_.empty());
    }
  }
  EXPECT_TRUE(lines().empty()) << "a budget change logs nothing";
}

TEST_F(Controls, TheLoginSwitchShowsWhatTheSystemReports) {
  // The first request is accepted, so the switch turns on.
  respond("login", 3);
  EXPECT_EQ(popover_->page(), 1);
  login_accepts_ = false;  // refused: the switch stays on
  respond("login", 3);
  EXPECT_EQ(popover_->page(), 1);
  // Both requests use the same item label, first asking on, then off.
  EXPECT_THAT(login_asks_,
              ElementsAre("com.tarvold.ambervane.login on", "com.tarvold.ambervane.login off"));
  EXPECT_THAT(
      lines(),
      ElementsAre("INFO ambervane::popover open at login: asked true, done true, now true",
                  "INFO ambervane::popover open at login: asked false, done false, now true"));
  EXPECT_FALSE(fs::exists(settings_)) << "the login item is no setting of the file";
}

TEST_F(Controls, ThemeAndZeroMarkAreWrittenAndLogged) {
  // Tab index 2 is Dark and 0 is system; each choice is written to the file at once.
  respond("theme", 4, 2);
  EXPECT_EQ(popover_->appearance(), tessary_ui::Appearance::Dark);
  EXPECT_THAT(file(), HasSubstr("\"appearance\": \"dark\""));
  respond("theme", 4, 0);
  EXPECT_THAT(file(), HasSubstr("\"appearance\": \"system\""));
  EXPECT_TRUE(icons_.empty()) << "the theme is not the status item's look";

  // Unlike the theme, the zero mark changes the status item, so one icon is set.
  respond("at-zero", 4, 2);
  EXPECT_EQ(snapshot().at_zero, state::AtZero::Empty);
  EXPECT_THAT(file(), HasSubstr("\"at_zero\": \"empty\""));
  EXPECT_EQ(icons_.size(), 1u);
  respond("at-zero", 4, 1);
  EXPECT_EQ(snapshot().at_zero, state::AtZero::Zero);
  EXPECT_THAT(
      lines(),
      ElementsAre("INFO ambervane::popover theme: dark", "INFO ambervane::popover theme: system",
                  "INFO ambervane::popover at 0 %: empty", "INFO ambervane::popover at 0 %: zero"));
}

TEST_F(Controls, WorkDaysToggleButTheLastDayStays) {
  state_->lock()->work_days.bits = 0b0011111;
  respond("work-days", 5, 4);  // Friday off
  EXPECT_EQ(snapshot().work_days.bits, 0b0001111);
  // The file keeps the days as a list, so with Friday off "thu" is its last entry.
  EXPECT_THAT(file(), HasSubstr("\"thu\"\n  ]"));
  respond("work-days", 5, 12);  // index 12 is Saturday again (mod 7)
  EXPECT_EQ(snapshot().work_days.bits, 0b0101111);
  EXPECT_THAT(
      lines(),
      ElementsAre(R"(INFO ambervane::popover work days: ["mon", "tue", "wed", "thu"])",
                  R"(INFO ambervane::popover work days: ["mon", "tue", "wed", "thu", "sat"])"));

  // With a single work day, clearing it is refused: the bits stay, no file is written and no icon
  // is set.
  state_->lock()->work_days.bits = 0b0000100;
  fs::remove(settings_);
  icons_.clear();
  respond("work-days", 5, 2);  // Wednesday is the last day
  EXPECT_EQ(snapshot().work_days.bits, 0b0000100);
  EXPECT_FALSE(fs::exists(settings_));
  EXPECT_TRUE(icons_.empty());
}

TEST_F(Controls, AFailedWriteIsLoggedAndTheChangeHolds) {
  // The file's folder is a plain file: no write can succeed.
  std::ofstream(dir_ / "plain") << "x";
  // A second popover over the same state gets a settings path inside the plain file; the new
  // receiver is held in rx until the test ends.
  auto [tx, rx] = tessary_sync::channel<poll::Ask>();
  popover_ = make(dir_ / "plain" / "settings.json", tx);
  respond("budget", 2);
  // The budget still rises from its default to 16 in the state; only the write fails, logged as
  // one warning.
  EXPECT_EQ(snapshot().daily_budget, 16);
  const auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_THAT(l[0], HasSubstr("WARN ambervane::settings settings not saved: "));
}

TEST_F(Controls, SignOutDeletesTheItemAndSignsOut) {
  // Stores an item under the user the hooks report, and a reading for the sign-out to clear.
  ASSERT_TRUE(vault_->set("tester", "{}").has_value());
  state_->lock()->claude = ambervane_core::usage::Usage{};
  popover_->sign_out();
  EXPECT_EQ(vault_->size(), 0u);
  const state::State s = snapshot();
  EXPECT_FALSE(s.claude.has_value());
  EXPECT_EQ(s.problem, Problem::not_signed_in());
  // Signing out clears the reading, marks the state not signed in and updates the icon once.
  EXPECT_EQ(icons_.size(), 1u);
  EXPECT_THAT(lines(), ElementsAre("INFO ambervane::popover claude: signed out"));
  // No item at all counts as signed out too.
  popover_->sign_out();
  // The second sign-out, with no item left, logs its line as well.
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(Controls, AKeychainFailureChangesNothing) {
  ASSERT_TRUE(vault_->set("tester", "{}").has_value());
  state_->lock()->claude = ambervane_core::usage::Usage{};
  // With the vault failing, the sign-out stops before touching the state or the icon and logs the
  // vault error.
  vault_->fail_with(tessary_secrets::Error::denied());
  popover_->sign_out();
  EXPECT_TRUE(snapshot().claude.has_value());
  EXPECT_FALSE(snapshot().problem.has_value());
  EXPECT_TRUE(icons_.empty());
  EXPECT_THAT(lines(), ElementsAre("WARN ambervane::popover sign out: Keychain(\"Denied\")"));
}

TEST_F(Controls, OpenAgainOpensTheWaitingAddressOnly) {
  popover_->sign_in_action(InviteAction::OpenAgain);  // Idle: nothing
  state_->lock()->sign_in = SignIn::waiting("https://claude.invalid/cai/oauth/authorize?x=1");
  popover_->sign_in_action(InviteAction::OpenAgain);
  open_fails_ = true;
  // A failed open is still attempted and recorded, and adds one warning.
  popover_->sign_in_action(InviteAction::OpenAgain);
  EXPECT_THAT(opened_, ElementsAre("https://claude.invalid/cai/oauth/authorize?x=1",
                                   "https://claude.invalid/cai/oauth/authorize?x=1"));
  EXPECT_THAT(lines(), ElementsAre("WARN ambervane::login sign-in page not opened: the system "
                                   "could not open the address"));
}

TEST_F(Controls, CheckForUpdatesSendsAManualCheckUnlessOneRuns) {
  // Only a known status whose phase isn't Checking sends: no status and Checking send nothing,
  // while the default status and Problem each send one manual check.
  popover_->check_for_updates();  // no update thread
  update_status_ = update::Status{};
  popover_->check_for_updates();
  update_status_->phase.kind = update::Phase::Kind::Checking;
  popover_->check_for_updates();
  update_status_->phase.kind = update::Phase::Kind::Problem;
  popover_->check_for_updates();
  EXPECT_THAT(sent_, ElementsAre(true, true));
}

TEST_F(Controls, StartAndCancelNumberTheAttempts) {
  tessary_links::system::RecordingOpener browser;
  auto [tx, rx] = tessary_sync::channel<poll::Ask>();
  const auto attempts = std::make_shared<std::atomic<std::uint64_t>>(0);
  // A real sign-in controller over the shared state, with a network client and an attempt counter;
  // each Start and each Cancel adds one attempt.
  login::Login login{tx, state_, tessary_net::client::Client::make(), attempts, [] {}};
  popover_ = make(settings_, tx, login);
  // Polls the state every 10 ms until the sign-in is waiting, giving up after a scaled 20 seconds.
  const auto waiting = [&] {
    const auto until = std::chrono::steady_clock::now() + tessary_testing::scaled(20s);
    while (std::chrono::steady_clock::now() < until) {
      if (snapshot().sign_in.kind == SignIn::Kind::Waiting) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };

  popover_->sign_in_action(InviteAction::Start);
  EXPECT_EQ(attempts->load(), 1u);
  ASSERT_TRUE(waiting());
  popover_->sign_in_action(InviteAction::Cancel);
  EXPECT_EQ(attempts->load(), 2u);
  EXPECT_EQ(snapshot().sign_in, SignIn::idle());
  // The pause gives the cancelled attempt time to report; its answer must not bring back waiting.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(snapshot().sign_in, SignIn::idle()) << "the cancelled attempt reported";

  // Two Starts in a row each count, so the counter reaches 4; a Cancel afterwards still leaves the
  // state idle.
  popover_->sign_in_action(InviteAction::Start);
  popover_->sign_in_action(InviteAction::Start);
  EXPECT_EQ(attempts->load(), 4u);
  ASSERT_TRUE(waiting());
  popover_->sign_in_action(InviteAction::Cancel);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(snapshot().sign_in, SignIn::idle());
}

// ---- The pages in frames of a toolkit context without a window system ----

class PageFrames : public Controls {
 protected:
  void SetUp() override {
    // The headless context is made before Controls::SetUp builds the popover, and destroyed only
    // after the popover in TearDown.
    toolkit_.emplace(ImVec2{360, 652});
    Controls::SetUp();
  }
  void TearDown() override {
    Controls::TearDown();
    toolkit_.reset();
  }
  // A position of -FLT_MAX on both axes means no mouse in Dear ImGui, so a default frame hovers
  // nothing.
  void frame(ImVec2 at = {-FLT_MAX, -FLT_MAX}, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = at;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    popover_->ui({true, 0}, 1.0f);
    ImGui::Render();
  }
  // A button fires on a release over it, so a click takes a hover frame, a press, a release at the
  // same point, and a frame with the mouse away so the next click starts with nothing hovered.
  void click(ImVec2 at) {
    frame(at);
    frame(at, true);
    frame(at);
    frame();
  }
  std::optional<tessary_testing::HeadlessToolkit> toolkit_;
};

TEST_F(PageFrames, GearPlusThemeAndBackDriveTheSettingsPage) {
  frame();
  click({325, 38});  // the gear
  EXPECT_EQ(popover_->page(), 0);
  click({313, 96});  // "+"
  // One step above the default budget, written to the file at once.
  EXPECT_EQ(snapshot().daily_budget, 16.0);
  EXPECT_THAT(file(), HasSubstr("\"daily_budget\": 16.0"));
  click({310, 202});  // Theme: Dark
  EXPECT_EQ(popover_->appearance(), tessary_ui::Appearance::Dark);
  click({307, 148});  // Open at login
  EXPECT_EQ(popover_->page(), 1);
  click({35, 35});  // back
  EXPECT_EQ(popover_->page(), 2);
}

TEST_F(PageFrames, TheSignInPagesButtonsReachTheController) {
  state_->lock()->problem = Problem::not_signed_in();
  state_->lock()->sign_in = SignIn::waiting("https://claude.invalid/cai/oauth/authorize");
  // The waiting sign-in is set before the first frame, so the page shows the greyed button and its
  // two actions.
  frame();
  // "Open again" and "Cancel" sit side by side under the greyed button, centred on x 180.
  click({160, 370});
  // The click lands on "Open again", which opens the waiting address once.
  EXPECT_THAT(opened_, ElementsAre("https://claude.invalid/cai/oauth/authorize"));
}

}  // namespace
}  // namespace ambervane::popover
