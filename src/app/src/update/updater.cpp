/*
 * Runs the update thread: spawn builds a System backend and an Updater on the new thread, whose
 * loop alternates a wait of up to one second for a Command with a schedule step. Each check
 * records its time in update.json, fetches the manifest through the backend, judges it against the
 * running version, writes update-offer.json and opens the window for a newer version that is not
 * skipped, then publishes the Status.
 */
#include "app/update/updater.h"

#include <algorithm>
#include <variant>

#include "app/main.h"
#include "app/update/clean_up.h"
#include "app/update/open_window.h"
#include "app/update/store.h"
#include "base/text.h"
#include "journal/crash.h"
#include "log/log.h"
#include "store/paths.h"
#include "sync/thread.h"
#include "update/manifest.h"

namespace ambervane::update {

namespace {

constexpr std::string_view kTarget = "ambervane::update";
constexpr auto kStep = std::chrono::seconds(1);
constexpr auto kHour = std::chrono::seconds(3600);

using tessary_update::check::Answer;
using tessary_update::check::Current;
using tessary_update::check::Newer;
using tessary_update::check::Offer;
using tessary_update::check::Reply;

}  // namespace

double unix_seconds(std::chrono::system_clock::time_point t) {
  const double s = std::chrono::duration<double>(t.time_since_epoch()).count();
  return s > 0.0 ? s : 0.0;
}

System::System(tessary_update::check::Site site,
               std::shared_ptr<tessary_net::client::Client> client, std::function<void()> repaint)
    : site_(std::move(site)), client_(std::move(client)), repaint_(std::move(repaint)) {}

void System::show(const Status& status) {
  *STATUS.lock() = status;
  if (repaint_) repaint_();
}

// Any HTTP status comes back as a Reply for check::answer to judge; only a missing client or a
// request error gives none.
std::optional<Reply> System::fetch_manifest() {
  if (!client_) return std::nullopt;
  auto response = client_
                      ->request(tessary_net::client::Verb::Get,
                                site_.manifest_url(tessary_update::manifest::Build{}))
                      .header("Accept", "application/json")
                      .send();
  if (!response) return std::nullopt;
  return Reply{response->status, std::move(response->body)};
}

void System::open_window() {
  update::open_window();
}

// last_ starts at construction so the first schedule step has a base to measure from; run resets
// it again.
Updater::Updater(Backend& backend, const fs::path& data, std::string_view version, Clocks clocks)
    : backend_(backend),
      clocks_(std::move(clocks)),
      record_(data / kRecordFile),
      offer_(data / kOfferFile),
      current_(Version::parse(version).value_or(Version{})),
      last_(clocks_.steady()) {
  status_.checked = Store::load(record_).last_check;
}

void Updater::check(bool manual) {
  const double now = unix_seconds(clocks_.wall());
  // Recorded before the request, so that a failed check counts for the schedule too.
  change_record(record_, [now](Record& r) { r.last_check = now; });
  // Only a manual check shows Checking; an automatic one leaves the phase as it was until the end.
  if (manual) {
    status_.phase = Phase{Phase::Kind::Checking};
    backend_.show(status_);
  }
  const std::string current = current_.display();
  const Answer verdict = tessary_update::check::answer(backend_.fetch_manifest(),
                                                       tessary_update::manifest::Build{}, current);
  if (const auto* problem = std::get_if<Problem>(&verdict)) {
    tessary_log::info(kTarget, std::string("update check (") + (manual ? "manual" : "automatic") +
                                   "): " + tessary_update::problem::debug(*problem));
  }
  // The record is reloaded after the request, so a skip stored while this check ran is honoured.
  const Record record = Store::load(record_);
  Phase phase;
  if (std::holds_alternative<Current>(verdict)) {
    phase = manual ? Phase{Phase::Kind::UpToDate} : Phase{};
  } else if (const auto* problem = std::get_if<Problem>(&verdict)) {
    phase = manual ? Phase::failed(*problem) : Phase{};
  } else {
    const auto& manifest = std::get<Newer>(verdict).manifest;
    const Version offered = Version::parse(manifest.version).value_or(Version{});
    // A manual check offers a skipped version again; only automatic checks honour the skip.
    const bool skipped = !manual && record.skipped && offered == *record.skipped;
    if (!skipped) {
      const Offer offer{manifest, tessary_update::check::changes(manifest)};
      tessary_log::info(kTarget, "update: " + manifest.version + " is available");
      if (write_offer(offer_, offer)) backend_.open_window();
    }
  }
  status_.checked = now;
  status_.phase = phase;
  backend_.show(status_);
}

void Updater::schedule() {
  const auto now = clocks_.steady();
  // Elapsed time is clamped at zero and counts from the end of the previous step, so the time that
  // step's checks took is not subtracted from the countdowns.
  const Duration elapsed = std::max(Duration::zero(), now - last_);
  if (every_) tick_ = std::max(Duration::zero(), tick_ - elapsed);
  bool fired = false;
  // first_ starts at zero, so the first step after run fires the unconditional check.
  if (first_) {
    if (*first_ <= elapsed) {
      first_.reset();
      fired = true;
      check(false);
    } else {
      *first_ -= elapsed;
    }
  }
  // When the first check fired in this step, a due hourly look waits for the next step; its
  // countdown stays at zero until then.
  if (!fired && every_ && tick_ == Duration::zero()) {
    tick_ = kHour;
    const Record record = Store::load(record_);
    const double wall = unix_seconds(clocks_.wall());
    // With every_ at 28800 s, a last check 5 hours ago skips this look, while one 9 hours ago, or
    // one dated ahead of the wall clock, starts a check.
    if (!record.last_check || wall < *record.last_check || wall - *record.last_check >= *every_) {
      check(false);
    }
  }
  last_ = clocks_.steady();
}

bool Updater::turn(tessary_sync::Receiver<Command>& commands) {
  auto [command, why] = commands.recv_timeout(kStep);
  if (command) {
    check(command->manual);
    while (commands.try_recv()) {
    }
    schedule();
    return true;
  }
  // A timeout still runs the schedule; only a closed channel ends the loop.
  if (why == tessary_sync::RecvError::Closed) return false;
  schedule();
  return true;
}

void Updater::run(tessary_sync::Receiver<Command>& commands) {
  last_ = clocks_.steady();
  while (turn(commands)) {
  }
}

bool spawn(tessary_update::check::Site site, std::shared_ptr<tessary_net::client::Client> client,
           tessary_sync::Receiver<Command> commands, std::function<void()> repaint) {
  auto receiver = std::make_shared<tessary_sync::Receiver<Command>>(std::move(commands));
  auto body = [site = std::move(site), client = std::move(client), receiver,
               repaint = std::move(repaint)]() mutable {
    System system(std::move(site), std::move(client), std::move(repaint));
    const fs::path data =
        APP.data_dir_in(tessary_store::paths::kHost, tessary_store::paths::process_env);
    Updater updater(system, data, VERSION);
    *STATUS.lock() = updater.status();  // no repaint yet
    updater.run(*receiver);
  };
  return tessary_sync::spawn("", std::move(body));
}

bool start(std::string_view site, std::function<void()> repaint) {
  // The client is built before the site is checked, so it is made even when start returns false.
  auto client = tessary_net::client::Client::make(main::http_config(VERSION));
  auto usable = tessary_update::check::Site::configured(site);
  if (!usable) return false;
  auto [sender, receiver] = tessary_sync::channel<Command>();
  // A second start finds SENDER already set and returns false before cleaning up or spawning.
  if (!SENDER.set(std::move(sender))) return false;
  clean_up();
  if (!spawn(std::move(*usable), std::move(client), std::move(receiver), std::move(repaint))) {
    tessary_journal::panic("failed to spawn thread");
  }
  return true;
}

}  // namespace ambervane::update
