// Where the Claude service lives and who this program is to its sign-in: settings of the build.
#pragma once

#include <string_view>

#include "config/build.h"

namespace ambervane_core::claude::service {

// Host names only (no scheme, no path).
inline constexpr std::string_view kApiHost = ambervane_config::kClaudeApiHost;
inline constexpr std::string_view kSigninHost = ambervane_config::kClaudeSigninHost;
inline constexpr std::string_view kTokenHost = ambervane_config::kClaudeTokenHost;

// The public OAuth client identifier: a lower-case UUID, 8-4-4-4-12 hexadecimal digits.
inline constexpr std::string_view kClientId = ambervane_config::kClaudeClientId;

}  // namespace ambervane_core::claude::service
