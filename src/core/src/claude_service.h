// Where the Claude service lives and who this program is to its sign-in: settings of the build.
#pragma once

#include <string_view>

namespace ambervane_core::claude::service {

// Host names only (no scheme, no path).
inline constexpr std::string_view kApiHost = AMBERVANE_CLAUDE_API_HOST;
inline constexpr std::string_view kSigninHost = AMBERVANE_CLAUDE_SIGNIN_HOST;
inline constexpr std::string_view kTokenHost = AMBERVANE_CLAUDE_TOKEN_HOST;

// The public OAuth client identifier: a lower-case UUID, 8-4-4-4-12 hexadecimal digits.
inline constexpr std::string_view kClientId = AMBERVANE_CLAUDE_CLIENT_ID;

}  // namespace ambervane_core::claude::service
