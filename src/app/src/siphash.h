// SipHash with a 128-bit key, in the 1-3 form (one compression round per block, three
// finalisation rounds) that keys the status item's change test, and the 2-4 form of the
// original paper, which shares the code and has published reference values.
#pragma once

#include <cstdint>
#include <string_view>

namespace ambervane::siphash {

std::uint64_t sip13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);
std::uint64_t sip24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace ambervane::siphash
