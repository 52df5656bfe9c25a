// The SHA-256 digest of test bytes as release manifests write it: 64 lower-case hex digits.
#pragma once

#include <string>
#include <string_view>

namespace tessary_testing {

std::string hex_sha256(std::string_view bytes);

}  // namespace tessary_testing
