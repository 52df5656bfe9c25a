// Any bytes as the keychain item's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/claude.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ambervane_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto c = claude::parse_credentials(text);
  if (c) {
    // parse_credentials reports an empty accessToken as signed out, so a success that holds one
    // traps.
    if (c->access_token.empty()) __builtin_trap();
    (void)ambervane_base::json::dump_compact(c->refresh_body());
  } else {
    (void)c.error().display();
  }
  return 0;
}
