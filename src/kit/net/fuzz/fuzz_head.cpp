// Any bytes as the lines of response heads, as the HTTP library hands them over one at a time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary_net::client;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  ResponseHead head;
  // A first byte that repeats the input makes heads long enough to reach the cap.
  std::size_t rounds = 1;
  if (!rest.empty() && static_cast<unsigned char>(rest[0]) == 0xff) {
    rounds = 600;
    rest.remove_prefix(1);
  }
  std::size_t given = 0;
  HeadStep step = HeadStep::Taken;
  for (std::size_t round = 0; round < rounds && step == HeadStep::Taken && !head.head_done;
       ++round) {
    std::string_view lines = rest;
    // The client takes the head as it stands once it is complete.
    while (!lines.empty() && step == HeadStep::Taken && !head.head_done) {
      const auto lf = lines.find('\n');
      const std::string_view line = lf == std::string_view::npos ? lines : lines.substr(0, lf + 1);
      lines.remove_prefix(line.size());
      given += line.size();
      step = take_head_line(head, line);
    }
    if (rest.empty()) break;
  }
  if (head.head_bytes != given) __builtin_trap();
  if ((step == HeadStep::TooLarge) != (given > kHeadCap)) __builtin_trap();
  if (head.status > 999) __builtin_trap();
  if (head.head_done && head.status < 200) __builtin_trap();
  for (const auto& [name, value] : head.head) {
    for (const char c : name) {
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    }
    if (!printable(value)) __builtin_trap();
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                           value.back() == '\t')) {
      __builtin_trap();
    }
  }
  return 0;
}
