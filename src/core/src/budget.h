// The budget day record, the day file layout and the budget engine.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ambervane_core::budget {

// The set of work days in one byte: bit 0 Monday ... bit 6 Sunday; bit 7 is ignored.
struct WorkDays {
  std::uint8_t bits = 127;
  static constexpr std::uint8_t kAll = 127;
  bool operator==(const WorkDays&) const = default;
};

// The number in the centre of the icon: percent of today's budget used (Normal) or by which it
// is exceeded (Over), 0 to 99.
struct Centre {
  enum class Kind : std::uint8_t { Normal, Over };
  Kind kind = Kind::Normal;
  std::uint8_t n = 0;

  static constexpr Centre normal(std::uint8_t v) { return {Kind::Normal, v}; }
  static constexpr Centre over(std::uint8_t v) { return {Kind::Over, v}; }
  // The number in decimal without sign or leading zeros, for both kinds.
  std::string text() const { return std::to_string(n); }
  bool operator==(const Centre&) const = default;
};

}  // namespace ambervane_core::budget
