// Any bytes as settings.json: a value that decodes writes back in the file form and decodes again
// to the same record, and the budget always normalises into its range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ambervane::settings;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto parsed = ambervane_base::json::parse(text);
  if (!parsed) return 0;
  auto decoded = decode(parsed->value);
  if (!decoded) {
    if (decoded.error().empty()) __builtin_trap();
    return 0;
  }
  // What a read gives and a save writes: the budget normalised.
  Settings settings = *decoded;
  settings.daily_budget = normalise_budget(settings.daily_budget);
  if (!(settings.daily_budget >= 5 && settings.daily_budget <= 50) ||
      settings.daily_budget != std::round(settings.daily_budget)) {
    __builtin_trap();
  }

  const auto again = ambervane_base::json::parse(to_json(settings));
  if (!again || again->duplicate_keys) __builtin_trap();
  const auto back = decode(again->value);
  if (!back || !(*back == settings)) __builtin_trap();
  return 0;
}
