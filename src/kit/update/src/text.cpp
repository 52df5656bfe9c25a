#include "update/text.h"

#include <charconv>
#include <string_view>
#include <system_error>

namespace tessary_update::text {

namespace {

// The value with exactly `decimals` digits after the point, correctly rounded from its binary
// value (an exact tie goes to the even digit), without the locale's decimal point.
std::string fixed(double v, int decimals) {
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace

std::string format_size(std::uint64_t n, Language language) {
  const bool uk = language == Language::Ukrainian;
  std::string number;
  std::string_view unit;
  if (n < 1000) {
    number = std::to_string(n);
    unit = uk ? "байт" : (n == 1 ? "byte" : "bytes");
  } else if (n < 1000000) {
    number = fixed(static_cast<double>(n) / 1000.0, 0);
    unit = uk ? "КБ" : "KB";
  } else if (n < 1000000000) {
    number = fixed(static_cast<double>(n) / 1000000.0, 1);
    unit = uk ? "МБ" : "MB";
  } else {
    number = fixed(static_cast<double>(n) / 1000000000.0, 2);
    unit = uk ? "ГБ" : "GB";
  }
  if (uk) {
    for (char& c : number) {
      if (c == '.') c = ',';
    }
  }
  number += ' ';
  number += unit;
  return number;
}

}  // namespace tessary_update::text
