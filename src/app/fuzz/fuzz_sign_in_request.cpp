// Any bytes as the request head a browser sends to the sign-in's loopback listener, judged
// against the attempt's state. The first byte gives the length of the state, which follows it;
// the rest is the head.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/pkce.h"
#include "app/callback.h"
#include "base/text.h"

namespace {

using ambervane::login::Callback;
using ambervane::login::judge;

bool same(const Callback& a, const Callback& b) {
  return a.kind == b.kind && a.value == b.value;
}

bool utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = 0;
    if (!ambervane_base::text::decode_utf8(s, i, cp, len)) return false;
    i += len;
  }
  return true;
}

// The request a browser sends back for a judged callback, written plainly.
std::string plain_request(const Callback& cb, std::string_view state) {
  namespace pkce = tessary_account::pkce;
  std::string target = "/callback?state=" + pkce::percent_encode(state);
  if (cb.kind == Callback::Kind::Error) target += "&error=" + pkce::percent_encode(cb.value);
  if (cb.kind == Callback::Kind::Code) target += "&code=" + pkce::percent_encode(cb.value);
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const std::size_t state_length =
      std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
  const std::string_view state = input.substr(1, state_length);
  const std::string_view head = input.substr(1 + state_length);

  const Callback cb = judge(head, state);
  if (!same(judge(head, state), cb)) __builtin_trap();

  // Only the request line counts: what follows its line end changes nothing.
  const std::size_t nl = head.find('\n');
  const std::string other_headers = "X-Other: /callback?state=" + std::string(state) + "\r\n\r\n";
  const std::string first_line_only = nl == std::string_view::npos
                                          ? std::string(head) + "\r\n" + other_headers
                                          : std::string(head.substr(0, nl + 1)) + other_headers;
  if (!same(judge(first_line_only, state), cb)) __builtin_trap();

  if (cb.kind == Callback::Kind::Other) {
    if (!cb.value.empty()) __builtin_trap();
    return 0;
  }
  // A verdict other than Other belongs to "/callback" with exactly the state given.
  const std::string_view line = head.substr(0, nl);
  if (line.find("/callback") == std::string_view::npos) __builtin_trap();
  if (!utf8(state)) __builtin_trap();
  if (judge(head, std::string(state) + "Z").kind != Callback::Kind::Other) __builtin_trap();
  if (!state.empty() &&
      judge(head, state.substr(0, state.size() / 2)).kind != Callback::Kind::Other) {
    __builtin_trap();
  }
  if (cb.kind == Callback::Kind::Code && cb.value.empty()) __builtin_trap();
  if (cb.kind == Callback::Kind::NoCode && !cb.value.empty()) __builtin_trap();
  if (!utf8(cb.value)) __builtin_trap();
  // The same verdict from the request written plainly.
  if (!same(judge(plain_request(cb, state), state), cb)) __builtin_trap();
  return 0;
}
