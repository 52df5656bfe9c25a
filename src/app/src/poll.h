// Thread "reading", the application's heartbeat: it reads Claude's limits on its own schedule,
// receives the Codex reports, keeps the day records and the session notices up to date, chooses
// the provider to show and hands a fresh icon to the main thread after every pass. Network work
// happens without the state lock; every change to the state happens in short locked sections.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/state.h"
#include "base/expected.h"
#include "core/auto.h"
#include "core/budget.h"
#include "core/codex.h"
#include "core/icon.h"
#include "core/usage.h"
#include "net/client.h"
#include "sync/channel.h"

namespace ambervane::codex {
struct Event;
}

namespace ambervane::poll {

// Read Claude now and wake the Codex reader (the refresh button, a successful sign-in).
struct Refresh {};
// The provider setting changed: choose the shown provider and the icon again at once.
struct Changed {};

// One message to the polling thread; a Codex report travels as its reading.
using Ask = std::variant<Refresh, ambervane_core::codex::Reading, Changed>;

using AskSender = tessary_sync::Sender<Ask>;
using AskReceiver = tessary_sync::Receiver<Ask>;

// Posts one desktop notification: identifier, title and body.
using Notifier =
    std::function<void(std::string_view identifier, std::string_view title, std::string_view body)>;

// The notifier of the running application: a main-queue job that hands the notice to the
// desktop's notification service.
const Notifier& desktop();

// The local calendar day at `now` (Unix seconds): its date, and its first instant (the earlier
// one when local midnight happened twice; `now` when the day had no midnight).
ambervane_core::budget::Today today_at(std::int64_t now);
// The local calendar day now.
ambervane_core::budget::Today today();

// Watches one provider's five-hour session: updates the slot with the gauge read at `now` and
// posts a notice when the session nears its limit or has renewed.
void watch_session(std::optional<state::SessionWatch>& slot,
                   ambervane_core::auto_::Provider provider,
                   const ambervane_core::usage::Gauge& gauge, std::int64_t now,
                   const Notifier& notify = desktop());

// The near-budget rule for a freshly advanced Claude day record: at 90 % of today's budget, once
// per day record, marks it warned and posts "near-budget". True when it did.
bool warn_near_budget(ambervane_core::budget::Day& day, const ambervane_core::budget::Pace& pace,
                      const Notifier& notify = desktop());

// Writes the day file atomically; a failure is logged and nothing else happens.
void save(const std::filesystem::path& path, const ambervane_core::budget::Days& days);

// Reads the day file at start: no records when it is missing; a broken or unreadable one is
// logged (a broken one set aside) and gives no records.
ambervane_core::budget::Days load(const std::filesystem::path& path);

// What one Claude attempt gives: the two windows with the stored plan, or why not.
struct ClaudeReading {
  ambervane_core::usage::Gauge session;  // five-hour window
  ambervane_core::usage::Gauge week;     // seven-day window
  std::optional<std::string> plan;
  bool operator==(const ClaudeReading&) const = default;
};
using ClaudeAttempt = ambervane_base::Expected<ClaudeReading, state::Problem>;
// One Claude attempt at `now_ms` (Unix milliseconds, compared with the token's expiry), made
// without the state lock.
using ClaudeFetch = std::function<ClaudeAttempt(std::int64_t now_ms)>;

// Gets each new icon to the status item (from this thread: posts a main-queue job).
using IconPoster = std::function<void(ambervane_core::icon::Icon)>;

// The delay after a failed Claude attempt: 300 s; for a network problem 60 s doubled per
// consecutive failure (counted up to 12), at most 3600 s.
std::int64_t claude_delay(const state::Problem& problem, std::uint32_t failures);

// What a polling loop works with.
struct Deps {
  state::Shared state;
  std::filesystem::path day_file;
  ClaudeFetch claude;
  std::function<bool()> wake_codex;  // sends Wake to the Codex reader; false when it is gone
  IconPoster icon;
  Notifier notify = desktop();
  std::function<void(const std::filesystem::path&, const ambervane_core::budget::Days&)> save =
      poll::save;
  std::function<std::int64_t()> now_ms;                  // wall clock in ms; none: the system's
  std::function<ambervane_core::budget::Today()> today;  // none: poll::today
};

// The loop's passes and its handling of messages, one call at a time.
class Poller {
 public:
  explicit Poller(Deps deps);

  // One pass: the Claude attempt when due, the provider choice and the icon. Gives how long to
  // wait for the next message.
  std::chrono::milliseconds pass();
  // Handles one message.
  void handle(Ask ask);

  std::int64_t next_fetch() const { return next_fetch_; }
  std::uint32_t failures() const { return failures_; }

 private:
  std::int64_t now_ms() const;
  void claude_result(const ClaudeAttempt& attempt, std::int64_t now);
  void codex_report(ambervane_core::codex::Reading reading);

  Deps deps_;
  std::int64_t next_fetch_ = 0;
  std::uint32_t failures_ = 0;
};

// Runs passes until the channel closes: a pass, then a wait of at most its length for one
// message, then that message.
void run(Poller& poller, AskReceiver& inbox);

// Starts thread "reading" with its channel, a sender to the Codex reader, the Claude reader, the
// shared state, the day file and the icon poster. False when the thread could not be started.
bool spawn(AskReceiver inbox, tessary_sync::Sender<codex::Event> codex,
           std::shared_ptr<tessary_net::client::Client> client, state::Shared state,
           std::filesystem::path day_file, IconPoster icon);

// One Claude attempt of the keychain item of USER, through `client`.
ClaudeFetch claude_fetch(std::shared_ptr<tessary_net::client::Client> client);

}  // namespace ambervane::poll
