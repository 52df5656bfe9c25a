// The response head as the client takes it from the HTTP library, one line at a time: the status
// of the last status line (interim answers' headers dropped), the headers with lower-case names
// and their values checked, and a cap on the bytes of all heads of one exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary_net::client {

// The most bytes of response heads (interim ones included) taken from one exchange.
inline constexpr std::size_t kHeadCap = 256 * 1024;

struct ResponseHead {
  std::vector<std::pair<std::string, std::string>> head;  // lower-case names
  std::uint16_t status = 0;
  bool head_done = false;
  std::optional<bool> location_printable;  // of the first "location" header
  std::size_t head_bytes = 0;
};

enum class HeadStep {
  Taken,      // the line is taken (or ignored); go on
  TooLarge,   // the heads passed kHeadCap: the exchange ends
  BadStatus,  // a status line whose code is not three digits: the exchange ends
};

// Takes one line as the library hands it over (with its line ending). A header value that holds
// any byte outside printable ASCII and tab is kept as the empty text.
HeadStep take_head_line(ResponseHead& head, std::string_view line);

// Printable ASCII (32 to 126) or tab throughout.
bool printable(std::string_view value);

}  // namespace tessary_net::client
