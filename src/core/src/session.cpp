/*
 * Builds the titles and bodies of the five-hour session notifications, turning the seconds until a
 * reset into whole minutes rounded up.
 */
#include "core/session.h"

#include <algorithm>

#include "base/saturate.h"

namespace ambervane_core::session {

std::string duration_text(std::int64_t seconds) {
  // Seconds come from the service's reset time: saturate rather than wrap near the ends.
  const std::int64_t e =
      ambervane_base::sat::add<std::int64_t>(std::max<std::int64_t>(seconds, 0), 59);
  const std::int64_t m = std::max<std::int64_t>(e / 60, 1);
  // For example, 3600 seconds gives e = 3659 and m = 60, so the text is "1 h 0 min"; 0 seconds
  // gives e = 59, and m is raised to 1.
  if (e <= 3599) return std::to_string(m) + " min";
  return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
}

Texts Alert::text(auto_::Provider provider) const {
  const std::string name(auto_::display_name(provider));
  if (kind == Kind::Renewed) return {"Session renewed", name + "'s 5-hour limit is back."};
  // A Near alert without a known reset time gets a body that names no time.
  if (!seconds) return {"Session at 90 %", name + "'s 5-hour limit is close."};
  return {"Session at 90 %", name + " resets in " + duration_text(*seconds) + "."};
}

}  // namespace ambervane_core::session
