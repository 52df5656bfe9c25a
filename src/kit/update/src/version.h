// A release version: three numbers and an optional pre-release text, with its parse rules, its
// text form and its order. Two versions with the same numbers that both carry a pre-release are
// equal whatever their texts: pre-release texts are never compared.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary_update::version {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The text after the first "-": non-empty, ASCII letters, digits, "." and "-" only.
  std::optional<std::string> pre;

  // Blanks and tabs around the text are ignored, nothing else is; exactly three numbers of
  // ASCII digits that fit in 64 bits (leading zeros allowed), then an optional "-" and the
  // pre-release text. No "+" anywhere.
  static std::optional<Version> parse(std::string_view text);

  // "1.2.3" or "1.2.3-rc.1", numbers without leading zeros.
  std::string display() const;

  // Same numbers and the same presence of a pre-release.
  friend bool operator==(const Version& a, const Version& b);
  // Numbers first; with equal numbers a release is above any of its pre-releases.
  friend std::weak_ordering operator<=>(const Version& a, const Version& b);
};

}  // namespace tessary_update::version
