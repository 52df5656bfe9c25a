// The light or dark look chosen in the settings: System follows the desktop's look.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessary_ui {

struct Appearance {
  enum Value : std::uint8_t { System = 0, Light = 1, Dark = 2 };

  constexpr Appearance(Value v = System) : value(v) {}
  constexpr operator Value() const { return value; }

  // Trimmed, ASCII letter case ignored: "system", "light", "dark"; anything else is System.
  static Appearance parse(std::string_view text);

  // The word parse reads back: "system", "light" or "dark".
  std::string_view name() const;

  Value value;
};

}  // namespace tessary_ui
