// The records in which a provider's limits travel through the system, and the plan label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambervane_core::usage {

// One usage window of a provider.
struct Gauge {
  std::optional<std::int64_t> resets_at;  // Unix seconds of the window's reset
  double used = 0.0;                      // percent of the window's limit
  bool operator==(const Gauge&) const = default;
};

// One provider's limits as last read.
struct Usage {
  Gauge week;
  std::optional<Gauge> session;  // the rolling five-hour window
  std::optional<std::string> plan;
  std::int64_t at = 0;     // Unix seconds of the reading
  std::uint32_t days = 7;  // length of the weekly window in whole days
  bool operator==(const Usage&) const = default;
};

// The display label of a plan or tier text ("default_claude_max_20x" gives "Max 20×").
std::string plan_label(std::string_view plan);

}  // namespace ambervane_core::usage
