// The update thread of the menu-bar process: it decides when to check, runs each check (record
// the time, fetch the release manifest, judge the answer, write the offer, start the update
// window), and publishes the check status for the settings page.
//
// The schedule: about one second after the thread starts, one automatic check whatever the
// record says; then, at each hourly look (every 3600 s of monotonic time, which stands still
// while the computer sleeps), an automatic check when the last check is missing, dated in the
// future, or at least 8 hours old by the wall clock. A manual check is asked for by a Command;
// commands that queue up during a check are dropped, so several clicks make one check.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/client.h"
#include "sync/channel.h"
#include "sync/locked.h"
#include "update/check.h"
#include "update/problem.h"
#include "update/version.h"

namespace ambervane::update {

namespace fs = std::filesystem;
using tessary_update::problem::Problem;
using tessary_update::version::Version;

// A request for a check; the settings page sends it with `manual` set.
struct Command {
  bool manual = false;
};

struct Phase {
  enum class Kind : std::uint8_t {
    Idle,      // no check running; also after every automatic check and after an offer
    Checking,  // a manual check is running
    UpToDate,  // the last manual check found nothing newer
    Problem,   // the last manual check failed: `problem`
  };
  Kind kind = Kind::Idle;
  Problem problem{};  // Problem only

  static Phase failed(Problem p) { return Phase{Kind::Problem, std::move(p)}; }
  bool operator==(const Phase&) const = default;
};

struct Status {
  std::optional<double> checked;  // start of the last check, Unix seconds with fraction
  Phase phase;
  bool operator==(const Status&) const = default;
};

// The sender of the update thread's commands: set once by start-up; its presence turns the
// settings page's updates card on.
inline tessary_sync::OnceCell<tessary_sync::Sender<Command>>& SENDER =
    *new tessary_sync::OnceCell<tessary_sync::Sender<Command>>();

// The update thread's status, copied by the settings page every frame.
inline tessary_sync::Locked<Status>& STATUS = *new tessary_sync::Locked<Status>();

// What a check reaches outside the thread.
class Backend {
 public:
  virtual ~Backend() = default;
  // Publishes the status.
  virtual void show(const Status& status) = 0;
  // The manifest request; none when the client ended it with an error.
  virtual std::optional<tessary_update::check::Reply> fetch_manifest() = 0;
  // Starts the update window unless one is open.
  virtual void open_window() = 0;
};

// The application's backend: the update site, the HTTP client and the popover's repaint.
class System final : public Backend {
 public:
  System(tessary_update::check::Site site, std::shared_ptr<tessary_net::client::Client> client,
         std::function<void()> repaint);
  // Replaces STATUS with a copy of the status, then asks for a repaint.
  void show(const Status& status) override;
  // GET <site>/downloads/latest-macos.json with "Accept: application/json".
  std::optional<tessary_update::check::Reply> fetch_manifest() override;
  void open_window() override;

 private:
  tessary_update::check::Site site_;
  std::shared_ptr<tessary_net::client::Client> client_;
  std::function<void()> repaint_;
};

// The two clocks of the schedule, replaceable in tests.
struct Clocks {
  std::function<std::chrono::steady_clock::time_point()> steady = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
};

// Unix seconds with fraction; 0 before the epoch.
double unix_seconds(std::chrono::system_clock::time_point t);

class Updater {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // `data` is the data folder (update.json and update-offer.json lie in it); `version` the
  // running version's text (0.0.0 when it does not parse). Loads the record for `checked`.
  Updater(Backend& backend, const fs::path& data, std::string_view version, Clocks clocks = {});

  // One check, automatic or manual; returns when it is done.
  void check(bool manual);

  // The schedule step that follows every wait of the loop.
  void schedule();

  // One wait of up to 1 s for a command, and what follows it. False when the channel is closed
  // (no sender left): the loop ends.
  bool turn(tessary_sync::Receiver<Command>& commands);

  // Runs from the thread's start: remembers the monotonic time, then turns until closed.
  void run(tessary_sync::Receiver<Command>& commands);

  const Status& status() const { return status_; }
  const fs::path& record_path() const { return record_; }
  const fs::path& offer_path() const { return offer_; }

 private:
  Backend& backend_;
  Clocks clocks_;
  fs::path record_;
  fs::path offer_;
  Version current_;
  std::optional<double> every_ = 28800.0;
  Duration tick_ = std::chrono::seconds(3600);
  std::optional<Duration> first_ = Duration::zero();
  Status status_;
  std::chrono::steady_clock::time_point last_;
};

// Starts the update thread (unnamed) with the site, the client, the command receiver and the
// repaint callback. False when the thread could not be started.
bool spawn(tessary_update::check::Site site, std::shared_ptr<tessary_net::client::Client> client,
           tessary_sync::Receiver<Command> commands, std::function<void()> repaint);

// Start-up's part: builds the update thread's HTTP client and, when `site` is a usable update
// site, publishes the command sender in SENDER, removes stale downloads and starts the thread.
// Nothing of that happens without a usable site or when a sender was published before (false
// then). A thread that cannot be started is a fatal error.
bool start(std::string_view site, std::function<void()> repaint);

}  // namespace ambervane::update
