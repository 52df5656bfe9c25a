// Why a secret could not be read, written or deleted. The texts never hold a secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessary_secrets::error {

inline constexpr const char* kEmptyService = "the service is empty";
inline constexpr const char* kEmptyAccount = "the account is empty";
inline constexpr const char* kNotText = "the keychain item is not UTF-8 text";

struct Error {
  enum class Kind : std::uint8_t { Denied, Locked, Invalid, Platform, Unsupported };
  Kind kind = Kind::Platform;
  const char* invalid = "";  // Invalid: one of the static texts above
  std::int32_t status = 0;   // Platform: the store's own error code

  static Error denied() { return {Kind::Denied, "", 0}; }
  static Error locked() { return {Kind::Locked, "", 0}; }
  static Error invalid_request(const char* why) { return {Kind::Invalid, why, 0}; }
  static Error platform(std::int32_t code) { return {Kind::Platform, "", code}; }
  static Error unsupported() { return {Kind::Unsupported, "", 0}; }

  // The only text form: Denied, Locked, Invalid("the account is empty"), Platform(-25299),
  // Unsupported.
  std::string debug() const;

  bool operator==(const Error& o) const {
    return kind == o.kind && std::string_view(invalid) == std::string_view(o.invalid) &&
           status == o.status;
  }
};

}  // namespace tessary_secrets::error

namespace tessary_secrets {
using error::Error;
}
