/*
 * Implements the shared State's decisions: which provider the pages and the icon follow, and which
 * icon that provider gets. choose first updates each provider's activity record from its usable
 * reading, takes raw_choice, then in Auto mode keeps the previous candidate for kHoldMs after a
 * switch while it stays usable; it stores the result in shown. icon reads shown, so choose must
 * run before icon for the icon to follow the current provider. create wraps a State in a lock so
 * that threads can share it.
 */
#include "app/state.h"

#include <cmath>

#include "base/saturate.h"
#include "base/text.h"

namespace ambervane::state {

namespace {

namespace sat = ambervane_base::sat;
using ambervane_core::icon::Icon;
using ambervane_core::icon::Mark;
using ambervane_core::icon::Palette;
using ambervane_core::usage::Usage;

// Differences no larger than this count as no movement, so tiny floating-point differences between
// readings do not stamp changed_at.
constexpr double kMoved = 1e-9;

void track(Activity& a, const Usage* usage, std::int64_t now_ms) {
  // Losing the reading clears seen but keeps the last changed_at.
  if (usage == nullptr) {
    a.seen = false;
    return;
  }
  const double week = usage->week.used;
  const double session = usage->session ? usage->session->used : 0.0;
  // The first reading after an absence only records values, so a provider that appears does not
  // count as movement; for example, week 40 then 40.5 while seen stamps changed_at with now_ms.
  if (a.seen && (std::fabs(week - a.week) > kMoved || std::fabs(session - a.session) > kMoved)) {
    a.changed_at = now_ms;
  }
  a.seen = true;
  a.week = week;
  a.session = session;
}

// Both rings empty.
Icon empty_rings(Mark mark, Palette palette) {
  return Icon{0.0, 0.0, mark, palette};
}

Icon rings_of(const Usage& usage, Mark mark, Palette palette) {
  std::optional<double> session;
  if (usage.session) session = usage.session->used;
  return Icon{usage.week.used, session, mark, palette};
}

}  // namespace

std::string Problem::debug() const {
  switch (kind) {
    case Kind::NotSignedIn:
      return "NotSignedIn";
    case Kind::Refused:
      return "Refused";
    case Kind::Keychain:
      return "Keychain(" + ambervane_base::text::quoted(text) + ")";
    case Kind::Network:
      return "Network(" + ambervane_base::text::quoted(text) + ")";
  }
  return {};
}

std::string_view Problem::user_text() const {
  switch (kind) {
    case Kind::NotSignedIn:
      return "Not signed in";
    case Kind::Refused:
      return "Sign-in expired";
    case Kind::Keychain:
      return "Keychain refused access";
    case Kind::Network:
      return "No connection";
  }
  return {};
}

AtZero at_zero_from(std::string_view text) {
  if (text == "zero") return AtZero::Zero;
  if (text == "empty") return AtZero::Empty;
  return AtZero::Dot;
}

std::string_view at_zero_text(AtZero at_zero) {
  switch (at_zero) {
    case AtZero::Zero:
      return "zero";
    case AtZero::Empty:
      return "empty";
    case AtZero::Dot:
      break;
  }
  return "dot";
}

State::State(const Values& values)
    : daily_budget(values.daily_budget),
      at_zero(values.at_zero),
      provider(values.provider),
      work_days(values.work_days) {}

ambervane_core::budget::Pace State::pace() const {
  return ambervane_core::budget::Pace{daily_budget, work_days};
}

bool State::claude_usable() const {
  return claude && !(problem && problem->locks_out());
}

bool State::codex_usable() const {
  return codex.limits.has_value();
}

Provider State::raw_choice() const {
  if (provider == Choice::Claude) return Provider::Claude;
  if (provider == Choice::Codex) return Provider::Codex;
  const bool claude_ok = claude_usable();
  const bool codex_ok = codex_usable();
  // With one side unusable, Codex wins only when Claude is unusable and Codex usable; when neither
  // is usable, Claude is chosen.
  if (!claude_ok || !codex_ok) return !claude_ok && codex_ok ? Provider::Codex : Provider::Claude;
  // Both usable: the one whose use moved last; a tie or no movement goes to Claude.
  const auto& c = claude_activity.changed_at;
  const auto& x = codex_activity.changed_at;
  // Example: Claude changed at 1000 and Codex at 2000 gives Codex; equal times give Claude.
  if (c) return x && *c < *x ? Provider::Codex : Provider::Claude;
  return x ? Provider::Codex : Provider::Claude;
}

Provider State::choose(std::int64_t now_ms) {
  track(claude_activity, claude_usable() ? &*claude : nullptr, now_ms);
  track(codex_activity, codex_usable() ? &*codex.limits : nullptr, now_ms);
  Provider result = raw_choice();
  // After a switch to Claude, a raw choice of Codex within kHoldMs still yields Claude while
  // Claude is usable, and because the result then equals candidate, switched_at is not stamped
  // again. The first call has no switched_at, so it is never held.
  if (provider == Choice::Auto && switched_at && sat::sub(now_ms, *switched_at) < kHoldMs) {
    const bool held_usable = candidate == Provider::Claude ? claude_usable() : codex_usable();
    if (held_usable) result = candidate;
  }
  if (result != candidate) {
    candidate = result;
    switched_at = now_ms;
  }
  shown = result;
  return shown;
}

std::optional<std::int64_t> State::hold_end() const {
  // Gives the time the pending raw choice would take over, only while Auto holds a candidate that
  // differs from the raw choice.
  if (provider != Choice::Auto || !switched_at || raw_choice() == candidate) return std::nullopt;
  return sat::add(*switched_at, kHoldMs);
}

Icon State::icon(std::int64_t now) const {
  const bool is_claude = shown == Provider::Claude;
  const Palette palette = is_claude ? Palette::claude() : Palette::codex();
  // A Network problem does not lock out the icon: it falls through to the reading and the
  // staleness test.
  if (is_claude && problem && problem->kind != Problem::Kind::Network) {
    // With a reading, the rings keep its last values under the no-access mark.
    return claude ? rings_of(*claude, Mark::no_access(), palette)
                  : empty_rings(Mark::no_access(), palette);
  }
  const std::optional<Usage>& reading = is_claude ? claude : codex.limits;
  if (!reading) return empty_rings(Mark::stale(), palette);

  const std::optional<ambervane_core::budget::Day>& day = is_claude ? days.claude : days.codex;
  Mark mark;
  // Staleness is tested first, so a stale reading shows the stale mark even when the week is used
  // up.
  if (sat::sub(now, reading->at) > kStaleAfter) {
    mark = Mark::stale();
  } else if (reading->week.used >= 100.0) {
    mark = Mark::week_used();
  } else if (const auto centre = day ? std::optional(day->centre_in(pace())) : std::nullopt;
             centre &&
             (centre->kind == ambervane_core::budget::Centre::Kind::Over || centre->n != 0)) {
    mark = Mark::number(*centre);
  } else {
    switch (at_zero) {
      case AtZero::Dot:
        mark = Mark::fresh_day();
        break;
      case AtZero::Zero:
        mark = Mark::number(ambervane_core::budget::Centre::normal(0));
        break;
      case AtZero::Empty:
        mark = Mark::blank();
        break;
    }
  }
  return rings_of(*reading, mark, palette);
}

Shared create(const Values& values) {
  return std::make_shared<tessary_sync::Locked<State>>(values);
}

}  // namespace ambervane::state
