// The five-hour session notices and their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/auto.h"

namespace ambervane_core::session {

// The title and body of one notification.
struct Texts {
  std::string title;
  std::string body;
  bool operator==(const Texts&) const = default;
};

// A five-hour session notice: Near (with the seconds until the session resets, when known) or
// Renewed.
struct Alert {
  enum class Kind : std::uint8_t { Near, Renewed };
  Kind kind = Kind::Near;
  std::optional<std::int64_t> seconds;  // Near only: seconds until the reset

  static Alert near(std::optional<std::int64_t> seconds_left) { return {Kind::Near, seconds_left}; }
  static Alert renewed() { return {Kind::Renewed, std::nullopt}; }

  // The notification's title and body for the given provider.
  Texts text(auto_::Provider provider) const;
  static Texts text(const Alert& alert, auto_::Provider provider) { return alert.text(provider); }

  bool operator==(const Alert&) const = default;
};

// Seconds until a reset, counted up to whole minutes: "12 min" below an hour, else
// "1 h 0 min". Zero and negative counts give "1 min".
std::string duration_text(std::int64_t seconds);

}  // namespace ambervane_core::session
