// The week chart of a budget record: seven columns, oldest first.
#include <algorithm>

#include "base/dates.h"
#include "core/budget.h"

namespace ambervane_core::budget {

namespace {
constexpr std::size_t kColumns = 7;
}  // namespace

std::vector<Column> Day::week_columns(const Pace& pace) const {
  const auto date = ambervane_base::dates::parse_day(day);
  if (!date) return {};
  // A 7-day window with a known position shows the window itself; otherwise today is last.
  const std::size_t t =
      days == 7 && plan_days != 0 ? std::min<std::size_t>(plan_days - 1, kColumns - 1) : 6;
  const double per_day = work_day_budget(days, pace);
  const double used = used_today();

  // The plan for the window days after today, with today's excess charged to them.
  const auto w = walk(pace);
  std::vector<double> planned;
  if (w) {
    Walk plan = *w;
    const double excess = used - plan.today_budget;
    if (excess > 0.0) spread(plan.debt, plan.work, plan.today_index, excess);
    for (std::size_t j = plan.today_index + 1; j < plan.debt.size() && planned.size() < kColumns;
         ++j) {
      planned.push_back(plan.work[j] ? std::max(per_day - plan.debt[j], 0.0) : 0.0);
    }
  }

  const auto weekday = static_cast<std::int64_t>(ambervane_base::dates::weekday_index(*date));
  std::vector<Column> out(kColumns);
  for (std::size_t i = 0; i < kColumns; ++i) {
    const auto offset = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(t);
    Column& c = out[i];
    c.weekday = static_cast<std::uint8_t>(((weekday + offset) % 7 + 7) % 7);
    c.day_off = !pace.work.contains(c.weekday);
    c.today = i == t;
    c.future = i > t;
    if (i < t) {
      if (const auto when = shift_date(day, offset)) {
        const auto hit =
            std::find_if(past.begin(), past.end(), [&](const Past& p) { return p.day == *when; });
        if (hit != past.end()) {
          c.known = true;
          c.used = hit->used;
          c.budget = hit->budget;
        }
      }
    } else if (i == t) {
      c.known = true;
      c.used = used;
      c.budget = budget_in(pace);
    } else if (w) {
      const auto ahead = static_cast<std::size_t>(offset) - 1;
      c.budget = ahead < planned.size() ? planned[ahead] : 0.0;
    } else {
      c.budget = c.day_off ? 0.0 : per_day;
    }
  }
  return out;
}

}  // namespace ambervane_core::budget
