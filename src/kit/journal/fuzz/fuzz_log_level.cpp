// Any bytes as the value of AMBERVANE_LOG: a level is chosen only for one of the six names,
// whatever the letter case and the white space around it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "journal/format.h"
#include "log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessary_log::Level;
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::optional<Level> level = tessary_journal::format::parse_level(value);

  static constexpr std::array<std::pair<std::string_view, Level>, 6> kNames = {{
      {"off", Level::Off},
      {"error", Level::Error},
      {"warn", Level::Warn},
      {"info", Level::Info},
      {"debug", Level::Debug},
      {"trace", Level::Trace},
  }};
  const std::string plain = ambervane_base::text::ascii_lower(ambervane_base::text::trim(value));
  std::optional<Level> expected;
  for (const auto& [name, l] : kNames) {
    if (plain == name) expected = l;
  }
  if (level != expected) __builtin_trap();
  // White space around the value and the letter case never change the answer.
  if (tessary_journal::format::parse_level(" \t" + value + "\n ") != level) __builtin_trap();
  return 0;
}
