// The one record that every thread of the menu-bar process shares, behind one mutex: the last
// readings, the Claude problem, the day records, the session alert slots, the sign-in status,
// the values taken from the settings, and the bookkeeping of the automatic provider choice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auto.h"
#include "core/budget.h"
#include "core/codex.h"
#include "core/icon.h"
#include "core/usage.h"
#include "sync/locked.h"

namespace ambervane::state {

using ambervane_core::auto_::Choice;
using ambervane_core::auto_::Provider;

// Why Claude cannot be read.
struct Problem {
  enum class Kind : std::uint8_t { NotSignedIn, Refused, Keychain, Network };
  Kind kind = Kind::NotSignedIn;
  std::string text;  // Keychain and Network only

  static Problem not_signed_in() { return {Kind::NotSignedIn, {}}; }
  static Problem refused() { return {Kind::Refused, {}}; }
  static Problem keychain(std::string text) { return {Kind::Keychain, std::move(text)}; }
  static Problem network(std::string text) { return {Kind::Network, std::move(text)}; }

  // NotSignedIn, Refused, Keychain("…"), Network("…").
  std::string debug() const;
  // What the popover shows: "Not signed in", "Sign-in expired", "Keychain refused access",
  // "No connection".
  std::string_view user_text() const;
  // Without access (NotSignedIn, Refused) the last reading does not make Claude usable.
  bool locks_out() const { return kind == Kind::NotSignedIn || kind == Kind::Refused; }

  bool operator==(const Problem&) const = default;
};

// The browser sign-in status.
struct SignIn {
  enum class Kind : std::uint8_t { Idle, Waiting, Failed };
  Kind kind = Kind::Idle;
  std::string url;  // the authorization URL while Waiting

  static SignIn idle() { return {}; }
  static SignIn waiting(std::string url) { return {Kind::Waiting, std::move(url)}; }
  static SignIn failed() { return {Kind::Failed, {}}; }
  bool operator==(const SignIn&) const = default;
};

// What the icon's centre shows while nothing is used today.
enum class AtZero : std::uint8_t { Dot, Zero, Empty };

// "zero" gives Zero and "empty" Empty, compared exactly; anything else Dot.
AtZero at_zero_from(std::string_view text);
std::string_view at_zero_text(AtZero at_zero);

// Change tracking of one provider for the automatic choice.
struct Activity {
  bool seen = false;                       // the provider was usable at the last choice
  double week = 0.0;                       // its week percent then
  double session = 0.0;                    // its session percent then (0 without a session window)
  std::optional<std::int64_t> changed_at;  // ms: the last time either moved by more than 1e-9
  bool operator==(const Activity&) const = default;
};

// One provider's five-hour session alert slot.
struct SessionWatch {
  ambervane_core::usage::Gauge last;  // the session window seen last
  bool notified = false;              // the 90 % notice of this session was sent
  bool operator==(const SessionWatch&) const = default;
};

// The values the state takes from the settings.
struct Values {
  double daily_budget = 15.0;
  Choice provider = Choice::Auto;
  AtZero at_zero = AtZero::Dot;
  ambervane_core::budget::WorkDays work_days{};
};

// A switch of the shown provider is held this long after the previous one.
inline constexpr std::int64_t kHoldMs = 3000;
// A reading older than this (seconds) marks the icon stale.
inline constexpr std::int64_t kStaleAfter = 1800;

struct State {
  Activity claude_activity;
  Activity codex_activity;
  std::optional<std::int64_t> switched_at;  // ms: when `candidate` last changed
  Provider candidate = Provider::Claude;
  std::optional<ambervane_core::usage::Usage> claude;
  ambervane_core::codex::Reading codex;
  ambervane_core::budget::Days days;
  std::optional<SessionWatch> claude_watch;
  std::optional<SessionWatch> codex_watch;
  std::optional<Problem> problem;
  SignIn sign_in;
  double daily_budget = 15.0;
  Provider shown = Provider::Claude;
  AtZero at_zero = AtZero::Dot;
  Choice provider = Choice::Auto;
  ambervane_core::budget::WorkDays work_days{};

  explicit State(const Values& values = {});

  ambervane_core::budget::Pace pace() const;

  // Claude: a reading and no problem that locks out. Codex: limits, whatever the status.
  bool claude_usable() const;
  bool codex_usable() const;

  // Updates the change tracking, the candidate with its hold and `shown`; returns `shown`.
  Provider choose(std::int64_t now_ms);

  // When a held switch may happen (ms): only for Auto, while the raw choice differs from the
  // candidate after a switch; none otherwise.
  std::optional<std::int64_t> hold_end() const;

  // What the status item shows for the shown provider at `now` (seconds).
  ambervane_core::icon::Icon icon(std::int64_t now) const;

 private:
  Provider raw_choice() const;
};

using Shared = std::shared_ptr<tessary_sync::Locked<State>>;

// The state as created at start: no readings, no day records, Codex Starting, sign-in Idle.
Shared create(const Values& values);

}  // namespace ambervane::state
