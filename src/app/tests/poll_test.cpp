/*
 * Checks the polling module against fakes and a stepped clock, with no network, timers or real
 * notifications. The module computes the local day and the first instant of that day, posts
 * session and budget notices, loads and saves the day file, and chooses retry delays. Recorder
 * captures whatever a notifier is asked to post, and LogCapture collects the log lines under
 * kPoll. TimeZone swaps the TZ variable for the span of one case. DayFileTest gives each test its
 * own temporary folder. PollerTest builds a Poller whose dependencies record each fetch, icon and
 * save, and whose clock is read from the fixture's `now` seconds and `ms` milliseconds, so each
 * test calls pass() and handle() by hand.
 */
#include "app/poll.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/day_file.h"
#include "log_capture.h"

namespace ambervane::poll {
namespace {

namespace fs = std::filesystem;
using ambervane_core::auto_::Provider;
using ambervane_core::budget::Day;
using ambervane_core::budget::Days;
using ambervane_core::budget::Pace;
using ambervane_core::budget::Today;
using ambervane_core::codex::Reading;
using ambervane_core::codex::Status;
using ambervane_core::usage::Gauge;
using ambervane_core::usage::Usage;
using state::Problem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The category passed to logs.messages in each log expectation, so only this module's lines are
// compared.
constexpr const char* kPoll = "ambervane::poll";

// What a notifier was asked to post.
struct Posted {
  std::string id;
  std::string title;
  std::string body;
  bool operator==(const Posted&) const = default;
};

// Copies each string_view into an owned string, because the views passed to the notifier need not
// outlive the call. The lambda captures `this`, so the Recorder must live at least as long as any
// notifier it has handed out.
struct Recorder {
  std::vector<Posted> posted;
  Notifier notifier() {
    return [this](std::string_view id, std::string_view title, std::string_view body) {
      posted.push_back({std::string(id), std::string(title), std::string(body)});
    };
  }
};

// ---------------------------------------------------------------------------------------------
// The local day.

class TimeZone {
 public:
  // The old value is copied into a std::string because the pointer from getenv may be overwritten
  // by the setenv that follows. tzset makes the local-time functions read the new zone at once.
  explicit TimeZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) before_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Restores the earlier zone, or removes TZ if none was set, and calls tzset again so that later
  // cases do not inherit this zone.
  ~TimeZone() {
    if (before_) {
      ::setenv("TZ", before_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> before_;
};

// today_at gives the local date and the epoch second at which that date began. In UTC, 1741773600
// − 1741737600 = 36000 s, so the instant is 10:00. Berlin is one hour ahead in March, so its
// midnight comes 3600 s earlier. Kiritimati's 10:00 UTC + 14 h is exactly local midnight, so the
// day starts at `now`.
TEST(PollToday, LocalDateAndTheFirstInstantOfTheDay) {
  struct Case {
    const char* zone;
    std::int64_t now;
    Today today;
  };
  const std::vector<Case> cases = {
      {"UTC", 1741773600, {"2025-03-12", 1741737600}},
      {"Europe/Berlin", 1741773600, {"2025-03-12", 1741734000}},
      {"Europe/Berlin", 1751371200, {"2025-07-01", 1751320800}},       // summer time
      {"Pacific/Kiritimati", 1741773600, {"2025-03-13", 1741773600}},  // 14 h ahead: midnight
      // 00:00 to 00:59 happened twice on 1 November 2015 (summer time ended at 01:00): the day
      // began at the earlier midnight, 04:00 UTC.
      {"America/Havana", 1446355800, {"2015-11-01", 1446350400}},
      // The clocks went from 23:59:59 to 01:00 on 4 November 2018: no midnight, the day starts now.
      {"America/Sao_Paulo", 1541302200, {"2018-11-04", 1541302200}},
  };
  for (const auto& c : cases) {
    // The TimeZone is scoped to one iteration, so each case restores TZ before the next case sets
    // it.
    const TimeZone tz(c.zone);
    EXPECT_EQ(today_at(c.now), c.today) << c.zone << " " << c.now;
  }
}

// ---------------------------------------------------------------------------------------------
// Session notices.

struct Seen {
  Gauge gauge;
  std::int64_t now;
  // Only titles are compared. Identifiers and bodies are checked in
  // NoticeTextsIdentifierAndLogLine.
  std::vector<std::string> titles;  // notices posted for this reading
};

// A base instant for the session readings. Every time in these tests is an offset from it.
constexpr std::int64_t kT = 1'750'000'000;

// Starts each scenario with an empty slot. The slot carries the previous gauge from one reading to
// the next.
void replay(const char* name, const std::vector<Seen>& readings) {
  Recorder rec;
  std::optional<state::SessionWatch> slot;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const auto& r = readings[i];
    // Clearing the recorder limits the comparison to the notices posted for this one reading.
    rec.posted.clear();
    watch_session(slot, Provider::Codex, r.gauge, r.now, rec.notifier());
    std::vector<std::string> titles;
    for (const auto& p : rec.posted) titles.push_back(p.title);
    EXPECT_EQ(titles, r.titles) << name << ", reading " << i;
    // Even a first reading that posts nothing must fill the slot, and the slot must always hold
    // the newest gauge.
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->last, r.gauge) << name;
  }
}

// The scenarios expect these rules. A first reading posts nothing, even when it is high. Renewal
// is announced after a reading at 95 but not after one at 50. A reset that is reported again after
// it has passed is not counted as a new session, and only the later fall from 96 to 20 announces
// the renewal.
TEST(PollSession, NearAndRenewedNotices) {
  const std::string near = "Session at 90 %";
  const std::string renewed = "Session renewed";
  // Gauge is built as {reset, used}. The reset defaults to one hour after kT.
  auto at = [&](double used, std::optional<std::int64_t> reset = kT + 3600) {
    return Gauge{reset, used};
  };
  replay("first seen high, then renewed",
         {{at(95), kT, {}}, {at(10, kT + 20000), kT + 4000, {renewed}}});
  replay("climbing: one near notice",
         {{at(85), kT, {}}, {at(91), kT + 60, {near}}, {at(93), kT + 120, {}}});
  // A value a hair under 90 still counts as 90, so the near test allows a small margin.
  replay("exactly 90 within the margin", {{at(50), kT, {}}, {at(89.9999999999), kT + 60, {near}}});
  // A 300 s shift of the reset keeps the session, while a 700 s shift below counts as a new one.
  // The tolerance therefore lies between these two values.
  replay("reset moved by 300 s: same session",
         {{at(95), kT, {}}, {at(10, kT + 3900), kT + 60, {}}});
  replay("reset moved by 700 s: renewed",
         {{at(95), kT, {}}, {at(10, kT + 4300), kT + 60, {renewed}}});
  replay("reset passed, not announced: quiet renewal",
         {{at(50), kT, {}}, {at(10, kT + 20000), kT + 3600, {}}});
  // Only the near notice is posted here, with no separate renewed notice, when the new session is
  // already at 92.
  replay("renewed straight into a near session",
         {{at(95), kT, {}}, {at(92, kT + 20000), kT + 4000, {near}}});
  // Without reset times, renewal is judged by the fall in use alone: 95→91 (4 points) is ignored
  // and 91→85 (6 points) is a renewal.
  replay("no reset times: a fall of 4 is no renewal, of 6 is",
         {{at(95, std::nullopt), kT, {}},
          {at(91, std::nullopt), kT + 60, {}},
          {at(85, std::nullopt), kT + 120, {renewed}}});
  // The old reset has passed and the new reading has no reset of its own. The reading at 95 still
  // gets the near notice here, although the same value on the first reading was quiet.
  replay("reset passed, new reading without one",
         {{at(95), kT, {}}, {at(95, std::nullopt), kT + 3600, {near}}});
  // A service that keeps reporting the same passed reset is not renewed at every reading.
  replay("the same passed reset reported again", {{at(95), kT, {}},
                                                  {at(95), kT + 3700, {}},
                                                  {at(96), kT + 4000, {}},
                                                  {at(20), kT + 4300, {renewed}}});
}

// The Claude reset is 720 s away, which appears in the body as 12 min, and posting sets
// `notified`. The second call uses an already-notified slot whose reset is 10 s past, with a
// reading of 5 that has no reset. That call is expected to post the renewal under the provider's
// own identifier.
TEST(PollSession, NoticeTextsIdentifierAndLogLine) {
  const ambervane::testing::LogCapture logs;
  Recorder rec;
  std::optional<state::SessionWatch> slot = state::SessionWatch{Gauge{kT + 3600, 50}, false};
  watch_session(slot, Provider::Claude, Gauge{kT + 720, 91}, kT, rec.notifier());
  EXPECT_THAT(rec.posted,
              ElementsAre(Posted{"session-claude", "Session at 90 %", "Claude resets in 12 min."}));
  EXPECT_TRUE(slot->notified);
  slot = state::SessionWatch{Gauge{kT - 10, 95}, true};
  watch_session(slot, Provider::Codex, Gauge{std::nullopt, 5}, kT, rec.notifier());
  EXPECT_EQ(rec.posted.back(),
            (Posted{"session-codex", "Session renewed", "Codex's 5-hour limit is back."}));
  // Each posted notice also logs one line, formed as provider, title and "notified".
  EXPECT_THAT(logs.messages(kPoll),
              ElementsAre("Claude: Session at 90 %: notified", "Codex: Session renewed: notified"));
}

// ---------------------------------------------------------------------------------------------
// The near-budget notice.

Day budget_day(double used_today, bool warned = false) {
  Day d;
  d.day = "2025-03-12";  // a Wednesday; no walk (plan_days 0): the budget is P = 15 a day
  // The use today is last_week − baseline, so `used_today` is the value passed in. For example,
  // 13.5 out of a budget of 15 is exactly 90 %.
  d.baseline = 40.0;
  d.last_week = 40.0 + used_today;
  d.warned = warned;
  return d;
}

TEST(PollNearBudget, OnceAtNinetyPercentOfTodaysBudget) {
  // The second Pace member is empty here and holds a mask in weekend_only. With that mask, the
  // test expects the record's day to carry no budget.
  const Pace every_day{15.0, {}};
  const Pace weekend_only{15.0, {0b1100000}};
  struct Case {
    const char* name;
    Day day;
    Pace pace;
    bool sent;
  };
  // 13.4 / 15 ≈ 89.3 % stays quiet, while 13.5 / 15 = 90 % posts. A record that is already warned
  // never posts again.
  const std::vector<Case> cases = {
      {"below", budget_day(13.4), every_day, false},
      {"exactly 90 %", budget_day(13.5), every_day, true},
      {"over", budget_day(40), every_day, true},
      {"already warned", budget_day(14, true), every_day, false},
      {"a day off has no budget", budget_day(14), weekend_only, false},
  };
  for (const auto& c : cases) {
    Recorder rec;
    Day d = c.day;
    EXPECT_EQ(warn_near_budget(d, c.pace, rec.notifier()), c.sent) << c.name;
    // `warned` is set only when the notice goes out. An existing true value is left as it is.
    EXPECT_EQ(d.warned, c.sent || c.day.warned) << c.name;
    if (c.sent) {
      EXPECT_THAT(rec.posted, ElementsAre(Posted{"near-budget", "90 % of today's budget",
                                                 "The daily limit is close."}))
          << c.name;
    } else {
      EXPECT_THAT(rec.posted, IsEmpty()) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The day file.

class DayFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name is unique per process and per test, so concurrent runs do not share files.
    // remove_all first clears anything a crashed earlier run left behind.
    dir = fs::temp_directory_path() /
          ("poll-day-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = dir / "day.json";
  }
  void TearDown() override { fs::remove_all(dir); }
  // Binary mode writes the bytes exactly as given, with no newline translation.
  void put(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string text() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t copies() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      // rfind(prefix, 0) == 0 is a prefix test: it counts the set-aside copies whose names begin
      // with "day.broken-".
      if (e.path().filename().string().rfind("day.broken-", 0) == 0) ++n;
    }
    return n;
  }

  fs::path dir;
  fs::path path;
  ambervane::testing::LogCapture logs;
};

// A single record without a provider key. The case list expects it to load as the Claude record.
const std::string kBareDay =
    R"({"day":"2025-03-12","baseline":1.5,"carry":0,"week_resets_at":null,"last_week":2})";

// Missing, null and empty files give no records and no warning. Content that cannot be parsed logs
// one warning and leaves one "day.broken-" copy. A blank file warns but makes no copy. Codex is
// never filled by any of these inputs.
TEST_F(DayFileTest, LoadsEveryFormAndSetsBrokenFilesAside) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool claude;
    std::string warning;  // the start of the warning, empty for none
    std::size_t copies;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false, "", 0},
      {"null", "null", false, "", 0},
      {"empty object", "{}", false, "", 0},
      {"bare record of older versions", kBareDay, true, "", 0},
      {"two members", R"({"claude":)" + kBareDay + R"(,"codex":null,"other":1})", true, "", 0},
      {"with a byte-order mark", "\xEF\xBB\xBF" + kBareDay, true, "", 0},
      {"not JSON", "{\"claude\":", false, "day file: Broken(Broken { reason: ", 1},
      {"matches neither form", R"({"claude":{"day":"x"}})", false,
       "day file: Broken(Broken { reason: \"data did not match any variant of untagged enum "
       "File\", backup: Some(",
       1},
      {"a key twice", R"({"claude":null,"claude":null})", false,
       "day file: Broken(Broken { reason: \"data did not match any variant", 1},
      {"blank", " \n\t", false, "day file: Broken(Broken { reason: ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is rebuilt for every case, so copies from the previous case do not change the
    // count.
    fs::remove_all(dir);
    fs::create_directories(dir);
    logs.clear();
    if (c.content) put(*c.content);
    const Days days = load(path);
    EXPECT_EQ(days.claude.has_value(), c.claude);
    EXPECT_FALSE(days.codex);
    const auto lines = logs.messages(kPoll);
    if (c.warning.empty()) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      ASSERT_EQ(lines.size(), 1U);
      // Only the start of each warning is compared, because the remainder, such as the backup
      // path, varies.
      EXPECT_EQ(lines[0].rfind(c.warning, 0), 0U) << lines[0];
    }
    EXPECT_EQ(copies(), c.copies);
    if (c.content) {
      // Loading never rewrites or removes the file, even when it is broken.
      EXPECT_EQ(text(), *c.content) << "the file itself stays until the next save";
    }
  }
}

TEST_F(DayFileTest, UnreadableFileGivesNoRecords) {
  // Reading a folder fails, so load returns empty Days and logs one "Unreadable" warning, with no
  // copy.
  fs::create_directories(path);  // a folder where the file should be
  EXPECT_EQ(load(path), Days{});
  const auto lines = logs.messages(kPoll);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].rfind("day file: Unreadable(", 0), 0U) << lines[0];
}

// The save must produce exactly what day_file::write produces, must write the missing Codex record
// as an explicit null, and must load back equal to what was saved.
TEST_F(DayFileTest, SaveWritesBothRecordsAndReadsBack) {
  put(kBareDay);
  Days days = load(path);
  save(path, days);
  EXPECT_EQ(text(), ambervane_core::day_file::write(days));
  EXPECT_NE(text().find("\"codex\": null"), std::string::npos);
  EXPECT_EQ(load(path), days);
  EXPECT_THAT(logs.messages(kPoll), IsEmpty());
}

TEST_F(DayFileTest, AnUnwritableFileWarnsAtEachSave) {
  // Makes `path` a regular file, so any path beneath it cannot be created.
  put("x");
  const fs::path blocked = path / "day.json";  // its folder is a file
  save(blocked, Days{});
  save(blocked, Days{});
  const auto lines = logs.messages(kPoll);
  // Each failed save logs again. Repeat failures are not silenced.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].rfind("day file not saved: ", 0), 0U) << lines[0];
}

// ---------------------------------------------------------------------------------------------
// The polling loop, stepped by hand.

TEST(PollDelay, FiveMinutesOrDoublingFromOneMinuteForTheNetwork) {
  // Network problems wait 60·2^(n−1) seconds, capped at 3600. For example, n = 6 gives 1920, and n
  // = 7 would give 3840, so it is capped to 3600. The largest uint32 count must also give 3600,
  // without overflowing the shift.
  const Problem net = Problem::network("timeout");
  const std::vector<std::pair<std::uint32_t, std::int64_t>> network = {
      {1, 60},
      {2, 120},
      {3, 240},
      {4, 480},
      {5, 960},
      {6, 1920},
      {7, 3600},
      {8, 3600},
      {12, 3600},
      {13, 3600},
      {std::numeric_limits<std::uint32_t>::max(), 3600}};
  for (const auto& [n, delay] : network) EXPECT_EQ(claude_delay(net, n), delay) << n;
  // Every other problem waits a flat 300 s, whatever the failure count.
  for (const auto& p : {Problem::not_signed_in(), Problem::refused(), Problem::keychain("x")}) {
    EXPECT_EQ(claude_delay(p, 5), 300) << p.debug();
  }
}

constexpr std::int64_t kStart = 1'741'773'600;  // Wednesday 12 March 2025, 10:00 UTC

class PollerTest : public ::testing::Test {
 protected:
  // The shared state starts from default values. No test reads a real file or clock.
  PollerTest() : shared(state::create(state::Values{})) {}

  // The Poller is built on first use and kept for the test. Its dependencies capture `this`, so
  // the fixture that owns it outlives them.
  Poller& poller() {
    if (!poller_) {
      Deps d;
      d.state = shared;
      // Saving goes through the replaced `save` below, so no write reaches this path.
      d.day_file = "/nowhere/day.json";
      // Each fetch records its millisecond stamp. An empty queue yields an empty reading. The last
      // queued answer is never popped, so a single answer repeats at every later fetch.
      d.claude = [this](std::int64_t at_ms) {
        fetched.push_back(at_ms);
        if (answers.empty()) return ClaudeAttempt(ClaudeReading{});
        ClaudeAttempt a = answers.front();
        if (answers.size() > 1) answers.pop_front();
        return a;
      };
      // Counts the wake-ups and always reports success.
      d.wake_codex = [this] {
        ++wakes;
        return true;
      };
      d.icon = [this](ambervane_core::icon::Icon i) { icons.push_back(i); };
      d.notify = rec.notifier();
      d.save = [this](const fs::path&, const Days& days) { saved.push_back(days); };
      // Tests move time by whole seconds through `now` and below one second through `ms`.
      d.now_ms = [this] { return now * 1000 + ms; };
      // kStart − 36000 is 00:00 UTC on the same day, because kStart is 10:00 UTC.
      d.today = [] { return Today{"2025-03-12", kStart - 36000}; };
      poller_.emplace(std::move(d));
    }
    return *poller_;
  }

  static ClaudeAttempt reading(double session, double week,
                               std::optional<std::int64_t> session_reset = std::nullopt) {
    // The session gauge comes first in the attempt. The week gauge always resets three days after
    // kStart.
    return ClaudeReading{Gauge{session_reset, session}, Gauge{kStart + 86400 * 3, week},
                         std::string("max")};
  }
  // A failed attempt carries the problem as the unexpected value.
  static ClaudeAttempt problem(Problem p) { return ambervane_base::unexpected(std::move(p)); }

  // Passes at each fetch time for `n` attempts; gives the delays between the attempts.
  std::vector<std::int64_t> delays(std::size_t n) {
    std::vector<std::int64_t> out;
    // Each step jumps the clock to the next due time, so every pass fetches once. The recorded
    // delay is the gap the poller chose after that fetch.
    for (std::size_t i = 0; i < n; ++i) {
      poller().pass();
      out.push_back(poller().next_fetch() - now);
      now = poller().next_fetch();
    }
    return out;
  }

  state::Shared shared;
  // The queue of fetch results, consumed by the fake `claude` dependency.
  std::deque<ClaudeAttempt> answers;
  std::vector<std::int64_t> fetched;
  std::vector<ambervane_core::icon::Icon> icons;
  std::vector<Days> saved;
  Recorder rec;
  int wakes = 0;
  std::int64_t now = kStart;
  std::int64_t ms = 0;
  ambervane::testing::LogCapture logs;

 private:
  std::optional<Poller> poller_;
};

// The first pass fetches immediately. The schedule then holds whole seconds, so the next fetch is
// exactly 300 s later, even though the attempt saw 999 ms.
TEST_F(PollerTest, FirstPassReadsAtOnceAndStoresEverything) {
  answers = {reading(42.5, 43.5)};
  ms = 999;  // the attempt sees the clock's milliseconds; the schedule counts whole seconds
  const auto wait = poller().pass();
  EXPECT_EQ(wait.count(), 10000);
  EXPECT_THAT(fetched, ElementsAre(kStart * 1000 + 999));
  EXPECT_EQ(poller().next_fetch(), kStart + 300);
  ASSERT_EQ(saved.size(), 1U);
  auto st = shared->lock();
  ASSERT_TRUE(st->claude);
  // The stored Usage lists the week gauge first. The attempt listed the session first, so the test
  // also checks that the two are swapped into place.
  EXPECT_EQ(*st->claude, (Usage{Gauge{kStart + 86400 * 3, 43.5}, Gauge{std::nullopt, 42.5},
                                std::string("max"), kStart, 7}));
  EXPECT_EQ(saved[0], st->days);
  ASSERT_TRUE(st->days.claude);
  EXPECT_EQ(st->days.claude->last_week, 43.5);
  ASSERT_TRUE(st->claude_watch);
  EXPECT_EQ(icons.size(), 1U);
  // The icon is drawn once per pass from the state's own icon() at the current second.
  EXPECT_EQ(icons[0], st->icon(kStart));
  // Numbers with no decimals round exact halves to even.
  EXPECT_THAT(logs.messages(kPoll),
              ElementsAre("claude: session 42 %, week 44 %, today 0.0 % of the week"));
}

TEST_F(PollerTest, NetworkFailuresBackOffAndASuccessStartsOver) {
  answers = {problem(Problem::network("timeout"))};
  // Delays double from 60 and stay at the 3600 cap. The failure count keeps growing past the cap.
  EXPECT_THAT(delays(9), ElementsAre(60, 120, 240, 480, 960, 1920, 3600, 3600, 3600));
  EXPECT_EQ(poller().failures(), 9U);
  answers = {reading(1, 2), problem(Problem::network("dns"))};
  // A success resets the schedule to 300 s and the failure count, so the next network failure
  // waits 60 s again.
  EXPECT_THAT(delays(2), ElementsAre(300, 60));
  EXPECT_TRUE(saved.size() == 1U) << "only the success writes the day file";
  const auto lines = logs.messages(kPoll);
  EXPECT_EQ(lines.front(), "claude: Network(\"timeout\")");
  EXPECT_EQ(lines.back(), "claude: Network(\"dns\")");
  // The latest problem replaces the earlier one, while the last good reading stays in the state.
  EXPECT_EQ(shared->lock()->problem, Problem::network("dns"));
  EXPECT_TRUE(shared->lock()->claude) << "the last reading stays";
}

TEST_F(PollerTest, OtherProblemsWaitFiveMinutesEach) {
  answers = {problem(Problem::not_signed_in())};
  EXPECT_THAT(delays(3), ElementsAre(300, 300, 300));
  EXPECT_THAT(logs.messages(kPoll),
              ElementsAre("claude: NotSignedIn", "claude: NotSignedIn", "claude: NotSignedIn"));
  // Nothing is due in between; a Refresh reads at once and wakes the Codex reader.
  now -= 290;
  poller().pass();
  EXPECT_EQ(fetched.size(), 3U);
  // A Refresh wakes the Codex reader at once and makes the next pass fetch immediately.
  poller().handle(Refresh{});
  EXPECT_EQ(wakes, 1);
  poller().pass();
  EXPECT_EQ(fetched.size(), 4U);
}

// At 95 %, with the reset 100 s away, the next fetch is set to 30 s after the reset (kStart +
// 130). When the reset is 870 s away, the normal 300 s applies instead: 130 + 300 = 430.
TEST_F(PollerTest, ANearSessionFetchesAgainSoonAfterItsReset) {
  answers = {reading(95, 10, kStart + 100)};
  poller().pass();
  EXPECT_EQ(poller().next_fetch(), kStart + 130);
  answers = {reading(95, 10, kStart + 1000)};
  now = kStart + 130;
  poller().pass();
  EXPECT_EQ(poller().next_fetch(), kStart + 430) << "a reset further off than five minutes";
}

TEST_F(PollerTest, AClockSetBackDoesNotStopTheReads) {
  answers = {problem(Problem::network("offline"))};
  // Seven network failures bring the delay to the 3600 s cap.
  delays(7);  // the next fetch is now 3600 s ahead
  now = poller().next_fetch() - 3600;
  poller().pass();
  EXPECT_EQ(fetched.size(), 7U) << "exactly the longest delay ahead: not yet due";
  // The next fetch now lies 10800 s ahead, more than the longest delay, and the test expects the
  // poller to fetch at once.
  now -= 7200;  // the clock went back two hours
  poller().pass();
  EXPECT_EQ(fetched.size(), 8U);
}

TEST_F(PollerTest, CodexReportsAreLoggedWhenTheyChangeAndSavedWhenTheRecordDoes) {
  // Builds a Codex report with limits. The window length `days` also changes the label in the log
  // line.
  auto codex = [](double week, std::optional<double> session, std::uint32_t days = 7) {
    Usage u;
    u.week = Gauge{kStart + 86400, week};
    if (session) u.session = Gauge{kStart + 3600, *session};
    u.plan = "plus";
    u.at = kStart;
    u.days = days;
    return Reading{u, Status::read()};
  };
  // Unchanged reports log nothing. Only the first report and the change to 30 days write the day
  // file; reports with no limits change only the status.
  poller().handle(codex(40, 12));
  poller().handle(codex(40, 12));  // the same: no line, the record unchanged
  poller().handle(codex(40.2, std::nullopt, 30));
  poller().handle(Reading{std::nullopt, Status::not_installed()});
  poller().handle(Reading{std::nullopt, Status::not_signed_in(true)});
  poller().handle(Reading{std::nullopt, Status::failed("no \"answer\"")});
  EXPECT_THAT(
      logs.messages(kPoll),
      ElementsAre("codex: Week 40 %, session Some(12.0) % (Some(\"plus\"))",
                  "codex: 30 days 40 %, session None % (Some(\"plus\"))", "codex: NotInstalled",
                  "codex: NotSignedIn { chatgpt: true }", "codex: Failed(\"no \\\"answer\\\"\")"));
  EXPECT_EQ(saved.size(), 2U) << "reports without limits never write";
  auto st = shared->lock();
  // The status follows the latest report, even when that report has no limits.
  EXPECT_EQ(st->codex.status, Status::failed("no \"answer\""));
  ASSERT_TRUE(st->days.codex);
  EXPECT_EQ(st->days.codex->days, 30U);
  EXPECT_TRUE(st->codex_watch) << "the first report with a session filled the slot";
  EXPECT_THAT(rec.posted, IsEmpty());
}

// With both providers usable, the display follows the one whose figures moved. The Codex switch at
// 200 ms starts a hold: the wait at 1200 ms ends at 3200 ms, 3000 ms after the switch. Claude's
// change within the hold is applied only when that time comes.
TEST_F(PollerTest, AHeldSwitchShortensTheWait) {
  answers = {reading(10, 20)};
  poller().pass();
  {
    auto st = shared->lock();
    st->codex.limits = Usage{Gauge{std::nullopt, 30}, Gauge{std::nullopt, 5}, {}, kStart, 7};
  }
  ms = 100;
  // Neither provider has moved since the last pass, so Claude remains shown.
  poller().pass();  // both usable, nothing moved: Claude
  {
    auto st = shared->lock();
    st->codex.limits->week.used = 31;  // Codex moved
  }
  ms = 200;
  EXPECT_EQ(poller().pass().count(), 10000);
  EXPECT_EQ(shared->lock()->shown, Provider::Codex);
  {
    auto st = shared->lock();
    st->claude->week.used = 21;  // now Claude moved, within the hold
  }
  ms = 1200;
  EXPECT_EQ(poller().pass().count(), 2000);
  ms = 3190;
  // 10 ms before the hold ends, the returned wait is 50.
  EXPECT_EQ(poller().pass().count(), 50);
  ms = 3200;
  poller().pass();
  EXPECT_EQ(shared->lock()->shown, Provider::Claude);
  EXPECT_THAT(logs.messages(kPoll), ::testing::Contains("shown: Codex (Auto)"));
  EXPECT_THAT(logs.messages(kPoll), ::testing::Contains("shown: Claude (Auto)"));
  // One icon per pass: six passes are made in this test.
  EXPECT_EQ(icons.size(), 6U) << "an icon after every pass";
}

TEST_F(PollerTest, TheLoopHandlesEachMessageAfterAPassAndEndsWhenTheChannelCloses) {
  // Three messages are queued and the sender is then dropped, so run() sees the channel closed
  // after handling them.
  auto [tx, rx] = tessary_sync::channel<Ask>();
  tx.send(Changed{});
  tx.send(Reading{std::nullopt, Status::not_installed()});
  tx.send(Refresh{});
  { auto gone = std::move(tx); }
  answers = {reading(1, 2)};
  run(poller(), rx);
  // A pass before each of the three messages and one before the channel is seen closed; the
  // Refresh made the last pass read Claude again.
  EXPECT_EQ(icons.size(), 4U);
  // Only the first pass and the pass after Refresh fetch. Changed and the Codex reading do not
  // cause a fetch.
  EXPECT_EQ(fetched.size(), 2U);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(shared->lock()->codex.status, Status::not_installed());
}

}  // namespace
}  // namespace ambervane::poll
