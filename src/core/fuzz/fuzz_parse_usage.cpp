// Any bytes as the usage answer, and as a date-time text: figures read are finite, and a date-time
// that reads writes back in its plain UTC form and reads again to the same instant.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/rfc3339.h"
#include "core/claude.h"

namespace {

// "YYYY-MM-DDTHH:MM:SSZ", or none for a year that four digits cannot hold.
std::optional<std::string> utc_text(std::int64_t seconds) {
  using namespace std::chrono;
  // 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
  if (seconds < -62167219200 || seconds > 253402300799) return std::nullopt;
  const sys_seconds at{std::chrono::seconds(seconds)};
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return std::nullopt;
  const hh_mm_ss<std::chrono::seconds> time{at - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", y,
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return std::string(buf);
}

void check_gauge(const ambervane_core::usage::Gauge& g) {
  if (!std::isfinite(g.used)) __builtin_trap();
  if (g.resets_at) {
    if (const auto text = utc_text(*g.resets_at)) {
      if (ambervane_base::rfc3339::unix_seconds(*text) != g.resets_at) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ambervane_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto seconds = ambervane_base::rfc3339::unix_seconds(text)) {
    if (const auto written = utc_text(*seconds)) {
      if (ambervane_base::rfc3339::unix_seconds(*written) != seconds) __builtin_trap();
    }
  }
  const auto parsed = ambervane_base::json::parse(text);
  if (!parsed) return 0;
  const auto windows = claude::parse_usage(parsed->value);
  if (windows) {
    check_gauge(windows->session);
    check_gauge(windows->week);
  } else {
    (void)windows.error().display();
  }
  return 0;
}
