// The Claude payload codec: the keychain item's JSON text, the merges of token and profile
// answers into it, the bodies of the token requests, the authorization page's query pairs and the
// usage answer. Pure: the caller passes the time and serialises the JSON values it gets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "core/usage.h"

namespace ambervane_core::claude {

// The usable content of the keychain item.
struct Credentials {
  std::string access_token;   // never empty
  std::string refresh_token;  // empty when the item has none
  std::vector<std::string> scopes;
  std::optional<std::string> plan;  // "rateLimitTier", else "subscriptionType"
  std::int64_t expires_at = 0;      // Unix milliseconds; 0 when unknown

  // The body of a token refresh.
  ambervane_base::json::Value refresh_body() const;

  bool operator==(const Credentials&) const = default;
};

struct Error {
  enum class Kind { Credentials, SignedOut, Refresh, Usage };
  Kind kind = Kind::SignedOut;
  std::string text;  // the reason; empty for SignedOut

  static Error credentials(std::string text) { return {Kind::Credentials, std::move(text)}; }
  static Error signed_out() { return {Kind::SignedOut, {}}; }
  static Error refresh(std::string text) { return {Kind::Refresh, std::move(text)}; }
  static Error usage(std::string text) { return {Kind::Usage, std::move(text)}; }

  // "credentials: …", "signed out", "refresh: …", "usage: …".
  std::string display() const;

  bool operator==(const Error&) const = default;
};

// The session and weekly windows of a usage answer.
struct Windows {
  usage::Gauge session;
  usage::Gauge week;
  bool operator==(const Windows&) const = default;
};

ambervane_base::Expected<Credentials, Error> parse_credentials(std::string_view text);

// The stored item after the answer of a token refresh (or of a sign-in), as compact JSON with
// sorted keys; every member the answer does not set is kept.
ambervane_base::Expected<std::string, Error> apply_refresh(
    std::string_view stored, const ambervane_base::json::Value& answer, std::int64_t now_ms);

// The stored item with the plan tier of a profile answer, or none when the item stays as it is.
std::optional<std::string> apply_profile(std::string_view stored,
                                         const ambervane_base::json::Value& profile);

// A new item from the token answer of a browser sign-in.
ambervane_base::Expected<std::string, Error> own_item(const ambervane_base::json::Value& answer,
                                                      std::int64_t now_ms);

// The body of the authorization-code exchange.
ambervane_base::json::Value exchange_body(std::string_view code, std::uint16_t port,
                                          std::string_view verifier, std::string_view state);

// The query pairs of the authorization page, in order (not yet percent-encoded).
std::vector<std::pair<std::string, std::string>> authorize_params(std::uint16_t port,
                                                                  std::string_view challenge,
                                                                  std::string_view state);

// One usage window from a member of the answer (nullptr when the member is missing).
usage::Gauge window(const ambervane_base::json::Value* value);

ambervane_base::Expected<Windows, Error> parse_usage(const ambervane_base::json::Value& answer);

}  // namespace ambervane_core::claude
