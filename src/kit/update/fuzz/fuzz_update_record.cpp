// Any bytes as update.json: what a record reads as must write out and read again to the same
// record (a time too large to be finite is written as null and so reads as absent).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessary_update::record::Record;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Record record = Record::from_text(text);
  if (record.last_check && !std::isfinite(*record.last_check)) record.last_check.reset();
  const Record again = Record::from_text(record.to_text());
  if (!(again == record)) std::abort();
  return 0;
}
