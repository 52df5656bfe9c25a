// Any bytes split at the first NUL into a stored item and an answer: the token and profile
// merges and the new item of a sign-in.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/claude.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ambervane_core;
  std::int64_t now_ms = 0;
  if (size >= sizeof now_ms) {
    std::memcpy(&now_ms, data, sizeof now_ms);
    data += sizeof now_ms;
    size -= sizeof now_ms;
  }
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const auto nul = all.find('\0');
  const std::string_view stored = all.substr(0, nul);
  const std::string_view answer_text = nul == std::string_view::npos ? "" : all.substr(nul + 1);

  const auto parsed = ambervane_base::json::parse(answer_text);
  const ambervane_base::json::Value answer = parsed ? parsed->value : ambervane_base::json::Value();

  // The token the answer carries; a merge is made only with one.
  const ambervane_base::json::Value* token =
      answer.is_object() && answer.contains("access_token") ? &answer["access_token"] : nullptr;
  auto carries_the_token = [&](const std::string& item) {
    const auto again = claude::parse_credentials(item);
    return again && token != nullptr && token->is_string() &&
           again->access_token == token->get<std::string>();
  };
  if (const auto merged = claude::apply_refresh(stored, answer, now_ms)) {
    // A merged item reads back with the answer's token.
    if (!carries_the_token(*merged)) __builtin_trap();
    // The stored item's plan survives a token refresh.
    const auto before = claude::parse_credentials(stored);
    const auto after = claude::parse_credentials(*merged);
    if (before && before->plan != after->plan) __builtin_trap();
  }
  if (const auto profiled = claude::apply_profile(stored, answer)) {
    if (!ambervane_base::json::parse(*profiled)) __builtin_trap();
  }
  if (const auto own = claude::own_item(answer, now_ms)) {
    if (!carries_the_token(*own)) __builtin_trap();
  }
  return 0;
}
