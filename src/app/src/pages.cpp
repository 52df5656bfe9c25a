/*
 * Draws the popover's sign-in, Codex and settings pages and carries out what their controls ask.
 * Pure helpers turn the state passed in as snap into invite texts, footers, rows and detail lines.
 * The Popover page functions draw those with the popover parts and pass each response to
 * sign_in_action, preference, sign_out or check_for_updates. Those handlers change the shared
 * state under its lock, save the settings, set the icon through the hooks and ask for a repaint.
 */
#include "app/pages.h"

#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/claude.h"
#include "app/popover.h"
#include "log/log.h"
#include "popover/parts.h"
#include "secrets/vault.h"

namespace ambervane::popover {

namespace {

using tessary_popover::Colours;
using tessary_popover::card::Card;
using tessary_popover::card::Kind;
using tessary_popover::card::Row;
using tessary_popover::empty::InviteAction;

constexpr std::string_view kTarget = "ambervane::popover";
constexpr std::string_view kLoginTarget = "ambervane::login";

constexpr tessary_popover::Colour kClaudeWeek = tessary_popover::rgba(229, 103, 62);

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Hours and minutes as zero-padded 24-hour text, e.g. 9:05 gives "09:05"; 16 bytes hold it for any
// in-range tm.
std::string clock_text(const std::tm& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.tm_hour, t.tm_min);
  return buf;
}

// Milliseconds to whole seconds, rounded down also before the epoch: -1500 gives -1 - 1 = -2,
// where plain division would give -1; -1000 gives exactly -1.
std::int64_t seconds_of(std::int64_t ms) {
  return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
}

}  // namespace

std::optional<std::tm> local_time(std::int64_t t) {
  // A value that time_t cannot hold would change on the cast below, so it is refused first.
  if (t < std::numeric_limits<time_t>::min() || t > std::numeric_limits<time_t>::max()) {
    return std::nullopt;
  }
  const time_t tt = static_cast<time_t>(t);
  std::tm out{};
  if (::localtime_r(&tt, &out) == nullptr) return std::nullopt;
  // The weekday and month are checked so that callers can index seven- and twelve-entry tables
  // such as kMonths without further tests.
  if (out.tm_wday < 0 || out.tm_wday > 6 || out.tm_mon < 0 || out.tm_mon > 11) return std::nullopt;
  return out;
}

// ---- Pure page logic ----

tessary_popover::Invite invite_for(const state::SignIn& sign_in) {
  tessary_popover::Invite invite;
  invite.accent = kClaudeWeek;
  // Waiting is the only case that marks the button as waiting; Failed is Idle's invite plus an
  // error line.
  switch (sign_in.kind) {
    case state::SignIn::Kind::Waiting:
      invite.title = "Continue in the browser";
      invite.body = "Allow Ambervane, then come back";
      invite.button = "Waiting…";
      invite.waiting = true;
      break;
    case state::SignIn::Kind::Failed:
      invite.title = "Sign in to Claude";
      invite.body = "Only your usage limits are read";
      invite.button = "Sign in with Claude";
      invite.error = "Sign-in failed · try again";
      break;
    case state::SignIn::Kind::Idle:
      invite.title = "Sign in to Claude";
      invite.body = "Only your usage limits are read";
      invite.button = "Sign in with Claude";
      break;
  }
  return invite;
}

std::string_view sign_in_footer(const std::optional<state::Problem>& problem) {
  // Only a Refused problem reads as expired; no problem, or any other kind, reads as not signed
  // in.
  if (problem && problem->kind == state::Problem::Kind::Refused) return "Sign-in expired";
  return "Not signed in";
}

EmptyTexts codex_empty(const ambervane_core::codex::Status& status) {
  using K = ambervane_core::codex::Status::Kind;
  // Starting and Read leave the switch and fall through to the reading texts, whose footer alone
  // is filled.
  switch (status.kind) {
    case K::NotInstalled:
      return {"No Codex limits", "Codex is not installed on this Mac", ""};
    case K::NotSignedIn:
      return {"Codex not signed in",
              status.chatgpt ? "Sign in to Codex in the ChatGPT app" : "Sign in with codex login",
              ""};
    case K::Failed:
      return {"No Codex limits", "Codex didn't answer", ""};
    case K::Starting:
    case K::Read:
      break;
  }
  return {"No Codex limits", "", "Reading…"};
}

std::string budget_detail(double daily_budget, ambervane_core::budget::WorkDays work_days) {
  const unsigned n = work_days.count();
  // With every day chosen the budget already is a share of the weekly limit; the zero case also
  // keeps the division below from dividing by zero.
  if (n >= 7 || n == 0) return "of the weekly limit";
  // The week's allowance, seven daily budgets, spread over the work days: a 10 % budget with five
  // work days gives percent(10 × 7 / 5) = percent(14).
  const std::string figure = percent(daily_budget * 7.0 / static_cast<double>(n));
  return figure + " on a work day";
}

std::string day_list(ambervane_core::budget::WorkDays work_days) {
  std::string out = "[";
  // Each name is quoted and joined by commas, e.g. ["mon", "tue"] for two days.
  const std::vector<std::string> names = work_days.names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

std::vector<Row> preference_rows(const state::State& snap, tessary_ui::Appearance appearance,
                                 bool login_on) {
  std::vector<Row> rows;
  rows.push_back(Row::stepper("budget", "Daily budget",
                              budget_detail(snap.daily_budget, snap.work_days),
                              percent(snap.daily_budget)));
  // The switch shows on from login_on, which settings_page passes as page_ == 1; preference stores
  // the login state read back from the system in page_.
  rows.push_back(Row{"login", Kind::Switch{"Open at login", login_on}});
  // The tab index is the appearance value itself, so the order Auto, Light, Dark must match that
  // enum; preference casts the chosen index back the same way.
  rows.push_back(Row::tabs("theme", "Theme", {"Auto", "Light", "Dark"},
                           static_cast<std::size_t>(appearance.value)));
  // Dot is tab 0, Zero tab 1 and Empty tab 2; preference maps the chosen index back with the same
  // table, so both must change together.
  const std::size_t zero = snap.at_zero == state::AtZero::Zero    ? 1
                           : snap.at_zero == state::AtZero::Empty ? 2
                                                                  : 0;
  rows.push_back(Row::tabs("at-zero", "At 0 %", {"Dot", "0", "Empty"}, zero));
  std::vector<bool> on;
  // Chip d is on when day d is a work day, labelled Monday first; preference toggles bit d of the
  // same set, taken modulo 7.
  for (unsigned d = 0; d < 7; ++d) on.push_back(snap.work_days.contains(d));
  rows.push_back(Row::chips("work-days", "Work days", {"M", "T", "W", "T", "F", "S", "S"}, on));
  return rows;
}

bool signed_in(const state::State& snap) {
  // Any non-Idle sign-in, waiting or failed, counts as signed out, as does a problem whose
  // locks_out is true.
  return snap.sign_in.kind == state::SignIn::Kind::Idle &&
         !(snap.problem && snap.problem->locks_out());
}

Row account_row(const state::State& snap) {
  if (!signed_in(snap)) return Row::value("account", "Claude", "", "Not signed in");
  std::string detail = "Signed in";
  // The plan label replaces the plain text only when a Claude reading with a plan exists.
  if (snap.claude && snap.claude->plan) {
    detail = ambervane_core::usage::plan_label(*snap.claude->plan) + " · signed in";
  }
  Row row = Row::action("account", "Claude", detail, "Sign out");
  // The row was just built as an Action, so std::get finds that alternative.
  std::get<Kind::Action>(row.kind.v).button_tint = tessary_popover::kRed;
  return row;
}

UpdatesDetail updates_detail(const update::Status& status, std::int64_t now) {
  using K = update::Phase::Kind;
  // Checking, UpToDate and Problem give fixed texts whatever the check time; only Idle goes on to
  // read the last check.
  switch (status.phase.kind) {
    case K::Checking:
      return {"Checking…", false};
    case K::UpToDate:
      return {"Up to date", false};
    case K::Problem:
      return {"Couldn't check", true};
    case K::Idle:
      break;
  }
  const std::optional<double> checked = status.checked;
  // Whole seconds; a time the calendar cannot hold counts as no check.
  if (!checked || !std::isfinite(*checked) || *checked < -9.0e15 || *checked > 9.0e15) {
    return {"Not checked yet", false};
  }
  // The fraction is dropped toward zero; the ±9e15 bound above keeps the value well inside int64_t
  // for this cast.
  const auto at = local_time(static_cast<std::int64_t>(std::trunc(*checked)));
  const auto today = local_time(now);
  if (!at || !today) return {"Not checked yet", false};
  // Same local year and day of year means today, shown as the time alone, e.g. "Last checked
  // 14:05"; any other day adds the date, e.g. "Last checked 3 Mar 14:05".
  if (at->tm_year == today->tm_year && at->tm_yday == today->tm_yday) {
    return {"Last checked " + clock_text(*at), false};
  }
  return {"Last checked " + std::to_string(at->tm_mday) + " " + kMonths[at->tm_mon] + " " +
              clock_text(*at),
          false};
}

// ---- The pages ----

void Popover::sign_in_page(const state::State& snap, const Colours& colours, ImVec2 at) {
  header(snap, colours, false, at);
  // sign_in_body returns an action only when a control of the invite was used this frame.
  if (const auto action =
          tessary_popover::empty::sign_in_body(colours, invite_for(snap.sign_in), at)) {
    sign_in_action(*action);
  }
  const auto clicks = tessary_popover::parts::footer(colours, sign_in_footer(snap.problem), false,
                                                     at.x, at.y, kPageHeight);
  if (clicks.quit && hooks_.quit) hooks_.quit();
}

void Popover::codex_page(const state::State& snap, const Colours& colours, ImVec2 at) {
  header(snap, colours, false, at);
  const EmptyTexts texts = codex_empty(snap.codex.status);
  tessary_popover::empty::empty_body(ImGui::GetWindowDrawList(), colours, texts.title, texts.body,
                                     at);
  const auto clicks =
      tessary_popover::parts::footer(colours, texts.footer, false, at.x, at.y, kPageHeight);
  if (clicks.quit && hooks_.quit) hooks_.quit();
}

void Popover::settings_page(const state::State& snap, const Colours& colours, std::int64_t now,
                            ImVec2 at) {
  // A click on the back header sets page_ to 2; the rest of this frame is still drawn below.
  if (tessary_popover::parts::back_header(colours, "Settings", at)) {
    page_ = 2;
    repaint();
  }
  const Card preferences{preference_rows(snap, setup_.appearance, page_ == 1)};
  // Cards start 20 px in and 68 px below the page top; each later card is placed at the previous
  // card's bottom plus kCardGap, so a card left out takes no room.
  const auto chosen = preferences.show(colours, {at.x + 20.0f, at.y + 68.0f});
  // A negative kind means no control was used; the kinds preference reads are 1 and 2 for the
  // stepper's minus and plus, 3 the switch, 4 tabs and 5 chips.
  if (chosen.kind >= 0) preference(chosen, snap);
  float y = chosen.rect.max.y + kCardGap;

  const Card account{{account_row(snap)}};
  const auto account_click = account.show(colours, {at.x + 20.0f, y});
  // Kind 6 is an action button's click; the id check ties it to the account row.
  if (account_click.kind == 6 && account_click.id == "account") sign_out();
  y = account_click.rect.max.y + kCardGap;

  if (notices_off_) {
    const Card notices{
        {Row::action("notices", "Notifications", "Off in System Settings", "Turn on")}};
    const auto click = notices.show(colours, {at.x + 20.0f, y});
    if (click.kind == 6 && hooks_.open_notice_settings) hooks_.open_notice_settings();
    y = click.rect.max.y + kCardGap;
  }

  // The updates card shows only when an update status was given; its button goes through
  // check_for_updates, which ignores the click while a check runs.
  if (update_) {
    const UpdatesDetail detail = updates_detail(*update_, now);
    Row row = Row::action("updates", "Updates", detail.text, "Check for updates");
    if (detail.red) std::get<Kind::Action>(row.kind.v).detail_tint = tessary_popover::kRed;
    const Card updates{{std::move(row)}};
    const auto click = updates.show(colours, {at.x + 20.0f, y});
    if (click.kind == 6) check_for_updates();
  }

  // Only this page's footer is drawn with the third argument true, and only here is its about
  // click acted on.
  const auto clicks = tessary_popover::parts::footer(colours, "Ambervane " + setup_.version, true,
                                                     at.x, at.y, kSettingsHeight);
  if (clicks.about && hooks_.open_about) hooks_.open_about();
  if (clicks.quit && hooks_.quit) hooks_.quit();
}

// ---- What the pages' controls do ----

void Popover::sign_in_action(InviteAction action) {
  switch (action) {
    case InviteAction::Start:
      // The result of start is discarded.
      if (setup_.login) (void)setup_.login->start();
      break;
    case InviteAction::OpenAgain: {
      // The address is copied under the lock and opened without it: the opener may wait.
      std::optional<std::string> url;
      {
        auto st = setup_.state->lock();
        // The address is taken only while the sign-in still waits; after a cancel or failure the
        // click opens nothing.
        if (st->sign_in.kind == state::SignIn::Kind::Waiting) url = st->sign_in.url;
      }
      if (url && hooks_.open_url) {
        const auto opened = hooks_.open_url(*url);
        if (!opened) {
          // A failure to open is only logged; the sign-in state is left waiting.
          tessary_log::warn(kLoginTarget, "sign-in page not opened: " + opened.error().text());
        }
      }
      break;
    }
    case InviteAction::Cancel:
      if (setup_.login) setup_.login->cancel();
      break;
  }
  // Every action, including one that did nothing, asks for a repaint.
  repaint();
}

void Popover::preference(const tessary_popover::CardResponse& r, const state::State& snap) {
  // The icon is computed for whole seconds now, rounded down as seconds_of does.
  const std::int64_t now = seconds_of(hooks_.now_ms());
  const auto show_icon = [this](const ambervane_core::icon::Icon& icon) {
    if (hooks_.set_icon) hooks_.set_icon(icon);
  };
  // Sets the state under one lock, saves the settings and shows the icon the state now gives.
  const auto change = [&](const auto& set) {
    ambervane_core::icon::Icon icon;
    {
      auto st = setup_.state->lock();
      set(st);
      icon = st->icon(now);
    }
    // Settings are saved with the snapshot's budget, since the changes made through this helper
    // leave the budget as it was.
    save_settings(snap.daily_budget);
    show_icon(icon);
  };
  if (r.id == "budget" && (r.kind == 1 || r.kind == 2)) {
    // One step of 1 point, kept within 5 to 50: at 50, plus gives 50 again and the change stops
    // here without a save or a repaint.
    const double next =
        std::clamp(snap.daily_budget + (r.kind == 2 ? 1.0 : -1.0), kMinBudget, kMaxBudget);
    if (next == snap.daily_budget) return;
    setup_.state->lock()->daily_budget = next;
    // save_settings is given next because snap still holds the old budget.
    save_settings(next);
    const ambervane_core::icon::Icon icon = setup_.state->lock()->icon(now);
    show_icon(icon);
  } else if (r.id == "login" && r.kind == 3) {
    // The switch asks for the opposite of what it showed; page_ then takes what login_enabled
    // reports, not what was asked, so a refused change shows as unchanged.
    const bool want = page_ != 1;
    const bool done = hooks_.set_login && hooks_.set_login(kLoginLabel, want);
    const bool on = hooks_.login_enabled && hooks_.login_enabled();
    const auto word = [](bool b) { return b ? std::string("true") : std::string("false"); };
    tessary_log::info(kTarget, "open at login: asked " + word(want) + ", done " + word(done) +
                                   ", now " + word(on));
    page_ = on ? 1 : 0;
  } else if (r.id == "theme" && r.kind == 4 && r.value < 3) {
    // r.value below 3 keeps the cast within the three appearances.
    setup_.appearance = static_cast<tessary_ui::Appearance::Value>(r.value);
    save_settings(snap.daily_budget);
    tessary_log::info(kTarget, "theme: " + std::string(setup_.appearance.name()));
  } else if (r.id == "at-zero" && r.kind == 4 && r.value < 3) {
    const state::AtZero at_zero = r.value == 1   ? state::AtZero::Zero
                                  : r.value == 2 ? state::AtZero::Empty
                                                 : state::AtZero::Dot;
    change([&](auto& st) { st->at_zero = at_zero; });
    tessary_log::info(kTarget, "at 0 %: " + std::string(state::at_zero_text(at_zero)));
  } else if (r.id == "work-days" && r.kind == 5) {
    ambervane_core::budget::WorkDays days = snap.work_days;
    // The chip toggles its day's bit; the modulo keeps the shift within the week.
    days.bits = static_cast<std::uint8_t>(days.bits ^ (1U << (r.value % 7)));
    if ((days.bits & ambervane_core::budget::WorkDays::kAll) == 0) return;  // one day stays
    change([&](auto& st) { st->work_days = days; });
    tessary_log::info(kTarget, "work days: " + day_list(days));
  } else {
    // Any other id or kind leaves the state alone and does not repaint.
    return;
  }
  repaint();
}

void Popover::sign_out() {
  // The vault uses the hooks' backend when one is given, else its own; the account is the hook's
  // user or this system's account.
  const tessary_secrets::Vault vault =
      hooks_.vault ? tessary_secrets::Vault(std::string(claude::kService), hooks_.vault)
                   : tessary_secrets::Vault(std::string(claude::kService));
  const std::string account = hooks_.user ? hooks_.user() : claude::this_account();
  const auto deleted = vault.delete_(account);
  // On a failed delete the state keeps the sign-in, so the page still shows signed in.
  if (!deleted) {
    tessary_log::warn(kTarget,
                      "sign out: " + state::Problem::keychain(deleted.error().debug()).debug());
    return;
  }
  tessary_log::info(kTarget, "claude: signed out");
  const std::int64_t now_ms = hooks_.now_ms();
  ambervane_core::icon::Icon icon;
  {
    auto st = setup_.state->lock();
    // Under one lock the Claude reading is dropped, the not-signed-in problem set and the provider
    // chosen again, so the icon computed next reflects all three.
    st->claude.reset();
    st->problem = state::Problem::not_signed_in();
    st->choose(now_ms);
    icon = st->icon(seconds_of(now_ms));
  }
  if (hooks_.set_icon) hooks_.set_icon(icon);
  repaint();
}

void Popover::check_for_updates() {
  // Inert while a check runs, and without an update thread.
  const std::optional<update::Status> status =
      hooks_.update_status ? hooks_.update_status() : std::nullopt;
  if (!status || status->phase.kind == update::Phase::Kind::Checking) return;
  if (hooks_.send_update) (void)hooks_.send_update(update::Command{true});  // closed: ignored
}

}  // namespace ambervane::popover
