/*
 * Runs the reading thread that keeps the shared state's usage current. Each pass of Poller fetches
 * Claude usage when due and records it under the state lock, advancing the daily budget record,
 * watching the session for near and renewed notices and scheduling the next fetch; it then chooses
 * the provider shown and hands the state's icon to the poster. Between passes run waits on the
 * inbox for a refresh, which makes the next pass fetch at once, or a Codex reading, recorded the
 * same way. next_fetch_ and failures_ are touched only by Poller's methods, everything else shared
 * goes through the state's lock, and spawn wires the client, Codex wake-up, day file and icon
 * poster into Deps.
 */
#include "app/poll.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/claude.h"
#include "app/codex.h"
#include "base/saturate.h"
#include "base/text.h"
#include "core/day_file.h"
#include "core/session.h"
#include "log/log.h"
#include "store/json_store.h"
#include "sync/thread.h"
#include "tray/notices.h"
#include "ui/main_queue.h"

namespace ambervane::poll {

namespace {

namespace sat = ambervane_base::sat;
namespace budget = ambervane_core::budget;
using ambervane_core::auto_::Provider;
using ambervane_core::codex::Reading;
using ambervane_core::session::Alert;
using ambervane_core::usage::Gauge;
using ambervane_core::usage::Usage;

constexpr std::string_view kTarget = "ambervane::poll";

// A session at or above this percent is near its limit.
constexpr double kNear = 90.0;
// Slack for comparisons against 90 %, so a value such as 89.9999999999 from rounding counts as
// reached.
constexpr double kEpsilon = 1e-9;
// A fall of the percent by more than this starts a new session.
constexpr double kRenewFall = 5.0;
// Reset times further apart than this belong to different sessions.
constexpr std::int64_t kResetMoved = 600;

// Seconds between Claude fetches after a good reading, or after a failure that is not a network
// one.
constexpr std::int64_t kClaudeEvery = 300;
// Seconds past a notified session's reset at which the next fetch is brought forward, to see the
// renewed session soon.
constexpr std::int64_t kAfterReset = 30;
// A next fetch further ahead than any delay can put it means the wall clock went back.
constexpr std::int64_t kFurthest = 3600;
// A pass waits at most 10 s for an ask before the next pass, and at least 50 ms when it waits for
// a hold to end.
constexpr std::int64_t kWaitMs = 10000;
constexpr std::int64_t kWaitMinMs = 50;

std::int64_t system_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Prints v with the given decimals, e.g. fixed(42.6, 0) gives "43".
std::string fixed(double v, int decimals) {
  std::array<char, 64> buf{};
  std::snprintf(buf.data(), buf.size(), "%.*f", decimals, v);
  return buf.data();
}

// A calendar day's local midnight, when that instant exists and reads back as that day's 00:00.
std::optional<std::int64_t> midnight(const struct tm& day, int isdst) {
  struct tm t {};
  t.tm_year = day.tm_year;
  t.tm_mon = day.tm_mon;
  t.tm_mday = day.tm_mday;
  t.tm_isdst = isdst;
  // mktime normalises t and may move an hour that this isdst reading does not have; the read-back
  // below refuses any such move.
  const time_t at = ::mktime(&t);
  if (at == static_cast<time_t>(-1)) return std::nullopt;
  struct tm back {};
  if (::localtime_r(&at, &back) == nullptr) return std::nullopt;
  if (back.tm_year != day.tm_year || back.tm_mon != day.tm_mon || back.tm_mday != day.tm_mday ||
      back.tm_hour != 0 || back.tm_min != 0 || back.tm_sec != 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(at);
}

void notify_session(Provider provider, const Alert& alert, const Notifier& notify) {
  const auto texts = alert.text(provider);
  const std::string_view name = ambervane_core::auto_::display_name(provider);
  tessary_log::info(kTarget, std::string(name) + ": " + texts.title + ": notified");
  // The notice id is per provider, built from its lowercased display name, so each later session
  // notice of the same provider uses the same id.
  std::string id = "session-" + ambervane_base::text::ascii_lower(name);
  notify(id, texts.title, texts.body);
}

Alert near_alert(const Gauge& g, std::int64_t now) {
  // The time left is the reset minus now, saturating; without a reset time the alert has none.
  if (g.resets_at) return Alert::near(sat::sub(*g.resets_at, now));
  return Alert::near(std::nullopt);
}

// Decides whether g begins a new session after last. Example: a reset moving from 1000 to 19000 is
// more than 600 s apart, so true; a drop from 80 % to 10 % with the same reset while now is 500 is
// false, since the stored reset has not come.
bool renewed(const Gauge& last, const Gauge& g, std::int64_t now) {
  const bool fell = last.used - g.used > kRenewFall;
  if (!last.resets_at) return fell;
  // Without a new reset time, the session counts as new once the stored reset has passed or the
  // percent fell by more than 5.
  if (!g.resets_at) return now >= *last.resets_at || fell;
  const std::int64_t apart = sat::sub(*g.resets_at, *last.resets_at);
  if (apart > kResetMoved || apart < -kResetMoved) return true;
  if (now < *last.resets_at) return false;
  // The stored reset has passed. A reading that still reports a reset in the past, close to the
  // stored one, is the same stale session: a new one shows as a fall of the percent.
  if (*g.resets_at <= now) return fell;
  // The stored reset has passed and the reading reports a future reset close to it: a new session.
  return true;
}

// The Codex report's log line.
std::string codex_line(const Reading& r) {
  // Only a Read status with limits gets figures; every other report logs its status text.
  if (r.status.kind == ambervane_core::codex::Status::Kind::Read && r.limits) {
    const Usage& u = *r.limits;
    const std::string length = u.days == 7 ? "Week" : std::to_string(u.days) + " days";
    std::optional<double> session;
    if (u.session) session = u.session->used;
    return "codex: " + length + " " + fixed(u.week.used, 0) + " %, session " +
           ambervane_base::text::debug(session) + " % (" + ambervane_base::text::debug(u.plan) +
           ")";
  }
  return "codex: " + r.status.debug();
}

// Whether a report says something the stored one did not: its status, or its figures.
bool differs(const Reading& stored, const Reading& r) {
  if (!(stored.status == r.status)) return true;
  if (!r.limits) return false;
  if (!stored.limits) return true;
  const Usage& a = *stored.limits;
  const Usage& b = *r.limits;
  // A missing session reads as 0 on both sides, so a session appearing at 0 % is no change.
  const double sa = a.session ? a.session->used : 0.0;
  const double sb = b.session ? b.session->used : 0.0;
  return a.week.used != b.week.used || sa != sb || a.days != b.days || a.plan != b.plan;
}

}  // namespace

const Notifier& desktop() {
  // Built once on the heap and never deleted, so the reference stays valid through exit; each call
  // copies the texts into a main-queue job that shows the notice there.
  static const auto* n =
      new Notifier([](std::string_view identifier, std::string_view title, std::string_view body) {
        tessary_ui::main_queue::post(
            [id = std::string(identifier), t = std::string(title), b = std::string(body)] {
              tessary_tray::notices::notify(id, t, b);
            });
      });
  return *n;
}

budget::Today today_at(std::int64_t now) {
  const auto at = static_cast<time_t>(now);
  struct tm local {};
  // When the local time cannot be read, the day falls back to the epoch's date and starts now.
  if (::localtime_r(&at, &local) == nullptr) return budget::Today{"1970-01-01", now};
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  // Midnight may be one instant, two (the clock set back over it: the earlier counts) or none
  // (the clock set forward over it: the day starts now). Both readings of the hour are tried.
  std::optional<std::int64_t> start;
  for (const int isdst : {0, 1}) {
    // The earlier midnight of the two readings is kept; with neither, the day starts at now.
    if (const auto m = midnight(local, isdst); m && (!start || *m < *start)) start = m;
  }
  return budget::Today{text.data(), start.value_or(now)};
}

budget::Today today() {
  using namespace std::chrono;
  return today_at(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

void watch_session(std::optional<state::SessionWatch>& slot, Provider provider, const Gauge& g,
                   std::int64_t now, const Notifier& notify) {
  const bool near = g.used + kEpsilon >= kNear;
  if (!slot) {
    // A session first seen near its limit is not announced.
    slot = state::SessionWatch{g, near};
    return;
  }
  std::optional<Alert> alert;
  // A new session is announced as near when it starts near, or as renewed when the old one had
  // been announced; either way notified follows whether the new one is near.
  if (renewed(slot->last, g, now)) {
    if (near) {
      alert = near_alert(g, now);
    } else if (slot->notified) {
      alert = Alert::renewed();
    }
    slot->notified = near;
  } else if (near && !slot->notified) {
    alert = near_alert(g, now);
    slot->notified = true;
  }
  // The gauge is always stored, so the next call compares with this reading.
  slot->last = g;
  if (alert) notify_session(provider, *alert, notify);
}

bool warn_near_budget(budget::Day& day, const budget::Pace& pace, const Notifier& notify) {
  const double b = day.budget_in(pace);
  // No budget, a budget of about zero or a day already warned gives no notice; the negated
  // comparison also turns a NaN budget away.
  if (!(b > 1e-6) || day.warned) return false;
  // Used today is the week's rise over the day's baseline, never negative, plus the carry, floored
  // at 0. Example: baseline 20, last week 29, carry 0 and a budget of 10 give 9 / 10 = 90 %, so
  // the notice goes.
  const double used = std::max(std::max(day.last_week - day.baseline, 0.0) + day.carry, 0.0);
  if (!(used / b * 100.0 + kEpsilon >= kNear)) return false;
  // warned is set on the day passed in, so the caller must keep this day for the notice to stay at
  // one.
  day.warned = true;
  tessary_log::info(kTarget, "near the daily budget: notified");
  notify("near-budget", "90 % of today's budget", "The daily limit is close.");
  return true;
}

void save(const std::filesystem::path& path, const budget::Days& days) {
  const std::string text = ambervane_core::day_file::write(days);
  // The day file is replaced whole through an atomic write; a failure is only logged and the
  // in-memory days stay as they were.
  if (auto r = tessary_store::json::write_atomic(path, text); !r) {
    tessary_log::warn(kTarget, "day file not saved: " + r.error().text);
  }
}

budget::Days load(const std::filesystem::path& path) {
  namespace store = tessary_store::json;
  store::Loaded loaded = store::load(path);
  std::optional<store::Problem> problem = std::move(loaded.problem);
  budget::Days days;
  // A load or parse problem, or a record day_file rejects, is logged and gives empty days; with no
  // problem and nothing parsed, empty days are returned without a warning.
  if (!problem && loaded.parsed) {
    auto read = ambervane_core::day_file::read(*loaded.parsed);
    if (read) {
      days = std::move(read).value();
    } else {
      problem = store::broken_record(path, loaded.bytes, std::move(read).error());
    }
  }
  if (problem) {
    tessary_log::warn(kTarget, "day file: " + store::debug(*problem));
    return {};
  }
  return days;
}

std::int64_t claude_delay(const state::Problem& problem, std::uint32_t failures) {
  if (problem.kind != state::Problem::Kind::Network) return kClaudeEvery;
  // Network failures back off by doubling from 60 s: one failure waits 60 s, three wait 240 s,
  // seven would wait 3840 s and are cut to 3600; the clamp keeps the shift at most 11.
  const std::uint32_t n = std::clamp<std::uint32_t>(failures, 1, 12);
  return std::min<std::int64_t>(std::int64_t{60} << (n - 1), kFurthest);
}

Poller::Poller(Deps deps) : deps_(std::move(deps)) {
  // Each dependency left empty gets the system clock, the local day, the file save or the desktop
  // notice.
  if (!deps_.now_ms) deps_.now_ms = system_ms;
  if (!deps_.today) deps_.today = [] { return poll::today(); };
  if (!deps_.save) deps_.save = poll::save;
  if (!deps_.notify) deps_.notify = desktop();
}

std::int64_t Poller::now_ms() const {
  return deps_.now_ms();
}

std::chrono::milliseconds Poller::pass() {
  // 1, 2. The Claude attempt when due, without the lock, then its result under the lock. A next
  // fetch that lies further ahead than any delay means the clock was set back: due now.
  // The schedule counts whole seconds; the attempt gets the clock's milliseconds.
  const std::int64_t at_ms = now_ms();
  const std::int64_t now = at_ms / 1000;
  // Example: with next_fetch_ at 10000, a clock set back to 5000 is 5000 s ahead, more than 3600,
  // so the fetch runs now rather than in over an hour.
  if (now >= next_fetch_ || sat::sub(next_fetch_, now) > kFurthest) {
    // The fetch runs without the state lock, so other users of the state are not held while the
    // request waits.
    const ClaudeAttempt attempt = deps_.claude(at_ms);
    claude_result(attempt, now);
  }

  // 3. The provider choice.
  std::int64_t wait = kWaitMs;
  {
    auto st = deps_.state->lock();
    // The time is read again after the fetch, which may have taken seconds.
    const std::int64_t ms = now_ms();
    const Provider before = st->shown;
    const Provider shown = st->choose(ms);
    if (shown != before) {
      const char* setting = st->provider == state::Choice::Auto     ? "Auto"
                            : st->provider == state::Choice::Claude ? "Claude"
                                                                    : "Codex";
      tessary_log::info(kTarget,
                        "shown: " + std::string(ambervane_core::auto_::display_name(shown)) + " (" +
                            setting + ")");
    }
    if (st->provider == state::Choice::Auto) {
      // With Auto and a hold in force, the wait shrinks to the hold's end so the choice is made
      // again then: a hold ending in 2300 ms gives a 2300 ms wait, clamped to 50 to 10000.
      if (const auto end = st->hold_end()) {
        wait = std::clamp<std::int64_t>(sat::sub(*end, ms), kWaitMinMs, kWaitMs);
      }
    }
  }

  // 4. The icon, after every pass.
  std::optional<ambervane_core::icon::Icon> icon;
  {
    auto st = deps_.state->lock();
    icon = st->icon(now_ms() / 1000);
  }
  // The icon is computed under the lock but handed to the poster after the lock is released.
  if (deps_.icon) deps_.icon(std::move(*icon));
  return std::chrono::milliseconds(wait);
}

void Poller::claude_result(const ClaudeAttempt& attempt, std::int64_t now) {
  auto st = deps_.state->lock();
  if (!attempt) {
    const state::Problem& problem = attempt.error();
    // The failure count saturates instead of wrapping, and only the new problem is stored: the
    // last good reading stays.
    failures_ = sat::add(failures_, std::uint32_t{1});
    const std::int64_t delay = claude_delay(problem, failures_);
    tessary_log::warn(kTarget, "claude: " + problem.debug());
    next_fetch_ = sat::add(now, delay);
    st->problem = problem;
    return;
  }
  const ClaudeReading& r = *attempt;
  const budget::Pace pace = st->pace();
  // The day record advances from the stored Claude day with today's date and the reading's week,
  // over a 7-day window.
  budget::Day day = budget::advance_with(st->days.claude, deps_.today(), r.week, 7, pace);
  warn_near_budget(day, pace, deps_.notify);
  tessary_log::info(kTarget, "claude: session " + fixed(r.session.used, 0) + " %, week " +
                                 fixed(r.week.used, 0) + " %, today " + fixed(day.used_today(), 1) +
                                 " % of the week");
  watch_session(st->claude_watch, Provider::Claude, r.session, now, deps_.notify);
  next_fetch_ = sat::add(now, kClaudeEvery);
  // After a near notice, the next fetch is brought forward to 30 s past the session's reset: now
  // 1000 and a reset at 1100 give 1130 instead of 1300.
  if (const auto& w = st->claude_watch; w && w->notified && w->last.resets_at) {
    const std::int64_t after = sat::add(*w->last.resets_at, kAfterReset);
    if (now < after) next_fetch_ = std::min(next_fetch_, after);
  }
  st->days.claude = std::move(day);
  // The days are saved on every good reading, while the lock is still held.
  deps_.save(deps_.day_file, st->days);
  st->claude = Usage{r.week, r.session, r.plan, now, 7};
  st->problem.reset();
  failures_ = 0;
}

void Poller::handle(Ask ask) {
  if (std::holds_alternative<Refresh>(ask)) {
    if (deps_.wake_codex) (void)deps_.wake_codex();
    // A zero next fetch makes the following pass, which run starts right after this, fetch Claude
    // at once.
    next_fetch_ = 0;
  } else if (auto* reading = std::get_if<Reading>(&ask)) {
    codex_report(std::move(*reading));
  }
  // Changed: the next pass chooses again.
}

void Poller::codex_report(Reading r) {
  auto st = deps_.state->lock();
  // Only a report that differs from the stored one is logged, so steady readings do not fill the
  // log.
  if (differs(st->codex, r)) tessary_log::info(kTarget, codex_line(r));
  if (r.status.kind == ambervane_core::codex::Status::Kind::Read && r.limits) {
    const Usage& u = *r.limits;
    // The Codex session is judged at the reading's own time u.at rather than at the clock's.
    if (u.session) watch_session(st->codex_watch, Provider::Codex, *u.session, u.at, deps_.notify);
    budget::Day day =
        budget::advance_with(st->days.codex, deps_.today(), u.week, u.days, st->pace());
    // The day file is written only when the Codex day record actually changed.
    if (!st->days.codex || !(*st->days.codex == day)) {
      st->days.codex = std::move(day);
      deps_.save(deps_.day_file, st->days);
    }
  }
  // The report is stored whatever its status, so failures and starts are kept in the state too.
  st->codex = std::move(r);
}

void run(Poller& poller, AskReceiver& inbox) {
  for (;;) {
    const auto wait = poller.pass();
    // A timeout goes on to the next pass; a closed inbox ends the thread.
    auto [ask, why] = inbox.recv_timeout(wait);
    if (ask) {
      poller.handle(std::move(*ask));
    } else if (why == tessary_sync::RecvError::Closed) {
      return;
    }
  }
}

ClaudeFetch claude_fetch(std::shared_ptr<tessary_net::client::Client> client) {
  // The Claude reader is built once for this user and shared by every call of the returned fetch.
  auto reader = std::make_shared<const claude::Claude>(claude::Claude::of_this_user());
  return [reader, client = std::move(client)](std::int64_t now_ms) -> ClaudeAttempt {
    auto read = reader->usage(*client, now_ms);
    if (!read) return ambervane_base::unexpected(std::move(read).error());
    return ClaudeReading{read->windows.session, read->windows.week, read->plan};
  };
}

bool spawn(AskReceiver inbox, tessary_sync::Sender<codex::Event> codex,
           std::shared_ptr<tessary_net::client::Client> client, state::Shared state,
           std::filesystem::path day_file, IconPoster icon) {
  Deps deps;
  deps.state = std::move(state);
  deps.day_file = std::move(day_file);
  deps.claude = claude_fetch(std::move(client));
  // A refresh wakes the Codex thread through its sender; the send's result goes back to handle,
  // which drops it.
  deps.wake_codex = [codex = std::move(codex)] { return codex.send(codex::Event::wake()); };
  deps.icon = std::move(icon);
  // The inbox and the poller are held by shared pointers captured in the thread's job, which keeps
  // them alive as long as that job.
  auto box = std::make_shared<AskReceiver>(std::move(inbox));
  auto poller = std::make_shared<Poller>(std::move(deps));
  // The result is whether the thread named "reading" was started, as tessary_sync::spawn reports
  // it.
  return tessary_sync::spawn("reading", [box, poller] { run(*poller, *box); });
}

}  // namespace ambervane::poll
