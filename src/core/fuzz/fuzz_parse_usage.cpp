// Any bytes as the usage answer, and as a date-time text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/rfc3339.h"
#include "core/claude.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ambervane_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ambervane_base::rfc3339::unix_seconds(text);
  const auto parsed = ambervane_base::json::parse(text);
  if (!parsed) return 0;
  const auto windows = claude::parse_usage(parsed->value);
  if (!windows) (void)windows.error().display();
  return 0;
}
