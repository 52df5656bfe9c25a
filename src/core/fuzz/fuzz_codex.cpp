// Any bytes as one line from the app-server, classified and, for answers, read as rate limits
// and as an account answer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/codex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ambervane_core;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto incoming = codex::parse(line);
  if (!incoming) return 0;
  if (const auto* response = std::get_if<codex::Response>(&*incoming)) {
    if (const auto u = codex::limits(response->result, 1742000000)) {
      if (u->days == 0) __builtin_trap();
      // Figures read from outside are finite.
      if (!std::isfinite(u->week.used)) __builtin_trap();
      if (u->session && !std::isfinite(u->session->used)) __builtin_trap();
    }
    (void)codex::signed_in(response->result);
  } else if (const auto* note = std::get_if<codex::Notification>(&*incoming)) {
    (void)codex::limits(note->params, 0);
  }
  return 0;
}
