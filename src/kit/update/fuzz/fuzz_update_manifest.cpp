// Any bytes as a manifest answer: a manifest that reads must write out and read again to the
// same manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessary_update::manifest::Build;
  using tessary_update::manifest::Manifest;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto read = Manifest::read(bytes, Build{});
  if (!read) {
    if (read.error().empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const auto again = Manifest::read(read->to_text(), Build{});
  if (!again || !(*again == *read)) std::abort();
  return 0;
}
