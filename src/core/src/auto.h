// The two providers and the user's provider setting.
//
// The module is `auto` by name; `auto` being a C++ keyword, its namespace is spelled `auto_`.
// How `Choice::Auto` picks a provider belongs to the application's shared state.
#pragma once

#include <cstdint>
#include <string_view>

namespace ambervane_core::auto_ {

// The provider whose state is shown, in this order.
enum class Provider : std::uint8_t { Claude, Codex };

// The user's provider setting, in this order.
enum class Choice : std::uint8_t { Auto, Claude, Codex };

inline constexpr Provider kProviders[] = {Provider::Claude, Provider::Codex};

// "Claude" or "Codex": used in notification texts and log lines.
constexpr std::string_view display_name(Provider p) {
  return p == Provider::Claude ? "Claude" : "Codex";
}

}  // namespace ambervane_core::auto_
