// Size texts of the update window: bytes in the largest decimal unit below 1000 of it, in
// English or Ukrainian, the same on every locale.
#pragma once

#include <cstdint>
#include <string>

namespace tessary_update::text {

enum class Language : std::uint8_t { English, Ukrainian };

// Below 1000: "5 bytes" ("1 byte"); then "2 KB" (no decimals), "1.5 MB" (one), "1.00 GB" (two).
// The quotient is rounded to the nearest shown decimal, an exact tie to the even digit, and the
// unit never steps up after rounding ("1000 KB"). Ukrainian writes "," for "." and its own units.
std::string format_size(std::uint64_t bytes, Language language);

}  // namespace tessary_update::text
