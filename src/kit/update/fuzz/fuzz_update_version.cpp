// Any bytes as a version text: a version that parses must print a text that parses to the same
// version and prints the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessary_update::version::Version;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto v = Version::parse(text);
  if (!v) return 0;
  const auto again = Version::parse(v->display());
  if (!again || !(*again == *v) || again->pre != v->pre || again->display() != v->display()) {
    std::abort();
  }
  if ((*v < *again) || (*v > *again)) std::abort();
  return 0;
}
