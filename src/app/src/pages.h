// The popover's sign-in page, Codex empty page and settings page: their texts and rows as pure
// functions of the state, for the page functions of Popover (pages.cpp) and for tests.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "app/update/updater.h"
#include "core/budget.h"
#include "core/codex.h"
#include "popover/card.h"
#include "popover/empty.h"
#include "ui/appearance.h"

namespace ambervane::popover {

// ---- Sign-in page ----

// The invitation by sign-in status: the title, body, button and error of Idle, Waiting and
// Failed, in Claude's week colour.
tessary_popover::Invite invite_for(const state::SignIn& sign_in);

// The sign-in page's footer text: "Sign-in expired" for Refused, else "Not signed in".
std::string_view sign_in_footer(const std::optional<state::Problem>& problem);

// ---- Codex empty page ----

struct EmptyTexts {
  std::string title;
  std::string body;
  std::string footer;
  bool operator==(const EmptyTexts&) const = default;
};
EmptyTexts codex_empty(const ambervane_core::codex::Status& status);

// ---- Settings page ----

inline constexpr float kCardGap = 18.0f;
inline constexpr double kMinBudget = 5.0;
inline constexpr double kMaxBudget = 50.0;

// The budget row's detail: "of the weekly limit" with all seven work days, else
// "{:.0} % on a work day" of the week's allowance spread over the work days.
std::string budget_detail(double daily_budget, ambervane_core::budget::WorkDays work_days);

// The preferences card: "budget", "login", "theme", "at-zero" and "work-days".
std::vector<tessary_popover::card::Row> preference_rows(const state::State& snap,
                                                        tessary_ui::Appearance appearance,
                                                        bool login_on);

// Signed in: sign-in Idle and no problem that locks Claude out.
bool signed_in(const state::State& snap);
// The account card's one row "account".
tessary_popover::card::Row account_row(const state::State& snap);

// The updates row's detail by the status at `now` (Unix seconds), in local time; red for
// Problem.
struct UpdatesDetail {
  std::string text;
  bool red = false;
  bool operator==(const UpdatesDetail&) const = default;
};
UpdatesDetail updates_detail(const update::Status& status, std::int64_t now);

// The local time of `t` (Unix seconds); none outside the calendar or when it cannot be read.
// Weekday and month are in range, so they index name tables safely.
std::optional<std::tm> local_time(std::int64_t t);

// How the work days are named in the log: ["mon", "tue"].
std::string day_list(ambervane_core::budget::WorkDays work_days);

}  // namespace ambervane::popover
