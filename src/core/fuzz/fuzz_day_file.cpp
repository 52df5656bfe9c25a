// Any bytes as day.json: a file that reads must write back and read again to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/day_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ambervane_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto days = day_file::read_text(text);
  if (!days) return 0;
  // The reader takes no non-finite figure, so whatever it reads must survive the round trip.
  const auto again = day_file::read_text(day_file::write(*days));
  if (!again || !(*again == *days)) std::abort();
  return 0;
}
