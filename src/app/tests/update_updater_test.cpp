#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "app/update/store.h"
#include "app/update/updater.h"
#include "update_fixture.h"

namespace ambervane::update {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using tessary_update::check::Reply;
using testing::LogCapture;
using testing::TempDir;
using K = Phase::Kind;

std::string manifest(const std::string& version) {
  return "{\"schema\":1,\"platform\":\"macos\",\"target\":\"prod\",\"version\":\"" + version +
         "\",\"file\":\"A.dmg\",\"size\":10,\"sha256\":\"" + std::string(64, 'd') + "\"}";
}

// Records what the updater shows, fetches and opens; answers with the scripted reply.
class Recording final : public Backend {
 public:
  void show(const Status& status) override { shown.push_back(status); }
  std::optional<Reply> fetch_manifest() override {
    ++fetches;
    if (during_fetch) during_fetch();
    return reply;
  }
  void open_window() override { ++opens; }

  std::optional<Reply> reply = Reply{404, ""};
  std::function<void()> during_fetch;
  std::vector<Status> shown;
  int fetches = 0;
  int opens = 0;
};

// Both clocks of the schedule, moved by the test.
struct Time {
  std::chrono::steady_clock::time_point steady{hours(1000)};
  std::chrono::system_clock::time_point wall{seconds(1765843200)};
  Clocks clocks() {
    return Clocks{[this] { return steady; }, [this] { return wall; }};
  }
  double wall_seconds() const { return unix_seconds(wall); }
};

void last_check_at(const fs::path& data, double t) {
  change_record(data / kRecordFile, [t](Record& r) { r.last_check = t; });
}

class Schedule : public ::testing::Test {
 protected:
  fs::path record() const { return dir.path() / kRecordFile; }
  // Runs the schedule after `awake` of monotonic time (and as much wall time).
  void pass(Updater& u, Updater::Duration awake) {
    time.steady += awake;
    time.wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(awake);
    u.schedule();
  }

  TempDir dir;
  Time time;
  Recording backend;
};

TEST_F(Schedule, FirstCheckComesAtTheFirstStepWhateverTheRecord) {
  last_check_at(dir.path(), time.wall_seconds() - 60);  // checked a minute ago by an earlier run
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  EXPECT_EQ(u.status().checked, time.wall_seconds() - 60);
  EXPECT_EQ(backend.fetches, 0);
  pass(u, seconds(1));
  EXPECT_EQ(backend.fetches, 1);
  EXPECT_EQ(Store::load(record()).last_check, time.wall_seconds());
  // Automatic checks only ever show Idle.
  ASSERT_EQ(backend.shown.size(), 1u);
  EXPECT_EQ(backend.shown[0], (Status{time.wall_seconds(), Phase{}}));
}

TEST_F(Schedule, HourlyLookChecksOnlyWhenTheLastCheckIsMissingFutureOrOld) {
  struct Case {
    const char* name;
    std::optional<double> age;  // wall-clock age of the last check at the look; none: no record
    std::string broken;         // a record file that does not read
    bool checks;
  };
  const Case cases[] = {
      {"no record", std::nullopt, "", true},
      {"unreadable record", std::nullopt, "{\"lastCheck\":", true},
      {"in the future", -5.0, "", true},
      {"just under 8 hours", 28799.0, "", false},
      {"8 hours", 28800.0, "", true},
      {"a day", 86400.0, "", true},
      {"an hour", 3600.0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    Recording recording;
    Updater u(recording, data.path(), "0.1.8", time.clocks());
    pass(u, seconds(1));  // the first check
    ASSERT_EQ(recording.fetches, 1);
    // Just before the look: nothing, whatever the record says.
    fs::remove(data.path() / kRecordFile);
    pass(u, seconds(3598));
    EXPECT_EQ(recording.fetches, 1);
    if (c.age) last_check_at(data.path(), time.wall_seconds() + 2 - *c.age);
    if (!c.broken.empty()) std::ofstream(data.path() / kRecordFile) << c.broken;
    pass(u, seconds(2));
    EXPECT_EQ(recording.fetches, c.checks ? 2 : 1);
  }
}

TEST_F(Schedule, LooksEveryHourOfAwakeTimeUntilTheRecordIsOldEnough) {
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  pass(u, seconds(1));  // the first check, one second after the start
  ASSERT_EQ(backend.fetches, 1);
  // Looks come every 3600 s from the start. The eighth finds the check 28799 s old; the ninth
  // finds it old enough.
  for (int hour = 1; hour <= 8; ++hour) {
    for (int i = 0; i < (hour == 1 ? 3599 : 3600); ++i) pass(u, seconds(1));
    EXPECT_EQ(backend.fetches, 1) << "hour " << hour;
  }
  for (int i = 0; i < 3599; ++i) pass(u, seconds(1));
  EXPECT_EQ(backend.fetches, 1);
  pass(u, seconds(1));
  EXPECT_EQ(backend.fetches, 2);
  EXPECT_EQ(Store::load(record()).last_check, time.wall_seconds());
}

TEST_F(Schedule, SleepDoesNotBringTheHourlyLookForward) {
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  pass(u, seconds(1));
  pass(u, seconds(1800));  // half of the hour awake
  // Ten hours with the lid closed: the wall clock moves, the monotonic one stands still.
  time.wall += hours(10);
  u.schedule();
  EXPECT_EQ(backend.fetches, 1);
  pass(u, seconds(1798));
  EXPECT_EQ(backend.fetches, 1);
  pass(u, seconds(1));  // the look, and the last check is over 8 hours old by the wall clock
  EXPECT_EQ(backend.fetches, 2);
}

TEST_F(Schedule, TimeSpentInACheckDoesNotCountTowardsTheHour) {
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  backend.during_fetch = [this] { time.steady += seconds(20); };
  pass(u, seconds(1));
  backend.during_fetch = nullptr;
  fs::remove(record());  // the next look would check
  pass(u, seconds(3598));
  EXPECT_EQ(backend.fetches, 1);
  pass(u, seconds(1));
  EXPECT_EQ(backend.fetches, 2);
}

TEST_F(Schedule, ManualCheckInTheFirstSecondIsFollowedByTheFirstAutomaticOne) {
  auto [tx, rx] = tessary_sync::channel<Command>();
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  tx.send(Command{true});
  ASSERT_TRUE(u.turn(rx));
  EXPECT_EQ(backend.fetches, 2);
  ASSERT_EQ(backend.shown.size(), 3u);
  EXPECT_EQ(backend.shown[0].phase.kind, K::Checking);
  EXPECT_EQ(backend.shown[1].phase.kind, K::UpToDate);
  // The automatic check replaces the manual verdict by Idle.
  EXPECT_EQ(backend.shown[2].phase.kind, K::Idle);
}

TEST_F(Schedule, CommandsQueuedDuringACheckMakeOneCheck) {
  auto [tx, rx] = tessary_sync::channel<Command>();
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  pass(u, seconds(1));  // the first check is done
  backend.during_fetch = [&tx = tx] {
    for (int i = 0; i < 3; ++i) tx.send(Command{true});
  };
  tx.send(Command{true});
  ASSERT_TRUE(u.turn(rx));
  EXPECT_EQ(backend.fetches, 2);
  EXPECT_FALSE(rx.try_recv());
}

TEST_F(Schedule, TheLoopEndsWhenNoSenderIsLeft) {
  auto [tx, rx] = tessary_sync::channel<Command>();
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  { auto gone = std::move(tx); }
  EXPECT_FALSE(u.turn(rx));
  EXPECT_EQ(backend.fetches, 0);
}

TEST_F(Schedule, RecordIsWrittenBeforeTheRequest) {
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  std::optional<double> seen;
  backend.reply = std::nullopt;
  backend.during_fetch = [&] { seen = Store::load(record()).last_check; };
  u.check(true);
  EXPECT_EQ(seen, time.wall_seconds());
}

class Check : public Schedule {};

TEST_F(Check, PhasesLogLinesOfferAndWindow) {
  struct Case {
    const char* name;
    bool manual;
    std::optional<Reply> reply;
    std::vector<K> shown;
    std::vector<std::string> log;
    bool offer;
  };
  const Case cases[] = {
      {"manual, nothing newer", true, Reply{404, ""}, {K::Checking, K::UpToDate}, {}, false},
      {"automatic, nothing newer", false, Reply{200, manifest("0.1.8")}, {K::Idle}, {}, false},
      {"manual, offline",
       true,
       std::nullopt,
       {K::Checking, K::Problem},
       {"INFO ambervane::update: update check (manual): Offline"},
       false},
      {"automatic, offline",
       false,
       std::nullopt,
       {K::Idle},
       {"INFO ambervane::update: update check (automatic): Offline"},
       false},
      {"manual, broken answer",
       true,
       Reply{500, ""},
       {K::Checking, K::Problem},
       {"INFO ambervane::update: update check (manual): Unreadable"},
       false},
      {"manual, newer",
       true,
       Reply{200, manifest(" 0.2.0")},
       {K::Checking, K::Idle},
       {"INFO ambervane::update: update:  0.2.0 is available"},
       true},
      {"automatic, newer",
       false,
       Reply{200, manifest("0.2.0")},
       {K::Idle},
       {"INFO ambervane::update: update: 0.2.0 is available"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    Recording recording;
    recording.reply = c.reply;
    LogCapture log;
    Updater u(recording, data.path(), "0.1.8", time.clocks());
    u.check(c.manual);
    std::vector<K> kinds;
    for (const auto& s : recording.shown) kinds.push_back(s.phase.kind);
    EXPECT_EQ(kinds, c.shown);
    EXPECT_EQ(recording.shown.back().checked, time.wall_seconds());
    EXPECT_EQ(log.take(), c.log);
    const auto offer = read_offer(data.path() / kOfferFile);
    EXPECT_EQ(offer.has_value(), c.offer);
    EXPECT_EQ(recording.opens, c.offer ? 1 : 0);
    if (offer) {
      ASSERT_EQ(offer->changes.size(), 1u);
      EXPECT_EQ(offer->changes[0].version, offer->manifest.version);
    }
  }
  // The manual failure carries its problem.
  backend.reply = std::nullopt;
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  u.check(true);
  EXPECT_EQ(backend.shown.back().phase, Phase::failed(Problem{Problem::Kind::Offline}));
}

TEST_F(Check, SkippedVersionIsSkippedOnlyByAutomaticChecks) {
  // The skipped pre-release counts for another pre-release of the same numbers.
  change_record(record(), [](Record& r) { r.skipped = Version::parse("0.2.0-rc.1"); });
  backend.reply = Reply{200, manifest("0.2.0-rc.2")};
  LogCapture log;
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  u.check(false);
  EXPECT_EQ(backend.opens, 0);
  EXPECT_FALSE(fs::exists(dir.path() / kOfferFile));
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(backend.shown.back(), (Status{time.wall_seconds(), Phase{}}));
  // The skip survives the check's own write of the record.
  EXPECT_TRUE(Store::load(record()).skipped.has_value());

  u.check(true);
  EXPECT_EQ(backend.opens, 1);
  EXPECT_TRUE(read_offer(dir.path() / kOfferFile));

  // The released version of those numbers is not the skipped pre-release.
  backend.reply = Reply{200, manifest("0.2.0")};
  u.check(false);
  EXPECT_EQ(backend.opens, 2);
}

TEST_F(Check, NoWindowWhenTheOfferCannotBeWritten) {
  fs::create_directory(dir.path() / kOfferFile);  // a folder where the file goes
  backend.reply = Reply{200, manifest("0.2.0")};
  Updater u(backend, dir.path(), "0.1.8", time.clocks());
  u.check(true);
  EXPECT_EQ(backend.opens, 0);
  EXPECT_EQ(backend.shown.back().phase.kind, K::Idle);
}

TEST_F(Check, AnUnparsableRunningVersionCountsAsZero) {
  backend.reply = Reply{200, manifest("0.0.1")};
  Updater u(backend, dir.path(), "not a version", time.clocks());
  u.check(true);
  EXPECT_EQ(backend.opens, 1);
}

}  // namespace
}  // namespace ambervane::update

namespace ambervane::update {
namespace {

TEST(Start, AnUnusableSiteTurnsTheSelfUpdateOff) {
  for (const char* site : {"", "https://", "ftp://a.invalid/ambervane", "https://a b/ambervane"}) {
    EXPECT_FALSE(start(site, [] {})) << site;
    EXPECT_EQ(SENDER.get(), nullptr) << site;
  }
}

}  // namespace
}  // namespace ambervane::update
