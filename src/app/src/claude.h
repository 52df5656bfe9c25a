// The Claude sign-in kept in the keychain and the three requests to the Claude service that use
// it: the usage request of every poll, the profile request that fetches the plan once, and the
// token refresh. Every outcome is either a reading or one state::Problem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.h"
#include "base/expected.h"
#include "core/claude.h"
#include "net/client.h"
#include "secrets/vault.h"

namespace ambervane::claude {

using ambervane_core::claude::Credentials;
using state::Problem;
template <class T>
using Result = ambervane_base::Expected<T, Problem>;

// The keychain service of the one item this program reads and writes.
inline constexpr std::string_view kService = "Ambervane-claude";
// A token expiring within this many milliseconds is refreshed before it is used.
inline constexpr std::int64_t kRefreshAheadMs = 60000;

// "https://" and the build's hosts with the fixed paths.
std::string usage_url();
std::string profile_url();
std::string token_url();

// The account of the item: the value of USER, the empty text when it is unset or not UTF-8.
std::string account_of(const char* user);
std::string this_account();

// What one poll reads: the session and weekly windows, and the plan the item holds.
struct Reading {
  ambervane_core::claude::Windows windows;
  std::optional<std::string> plan;
  bool operator==(const Reading&) const = default;
};

// The item's text after a refresh, with its credentials.
struct Refreshed {
  std::string text;
  Credentials credentials;
};

// The credentials of a stored text: an item without an access token is NotSignedIn, any other
// fault Keychain with the reason ("credentials: ...").
Result<Credentials> credentials(std::string_view text);

// The reader of the item: the vault of the service and the account.
struct Claude {
  tessary_secrets::Vault vault{std::string(kService)};
  std::string account;

  // The system's keychain and the account of USER.
  static Claude of_this_user();

  // Exchanges the refresh token for a new access token and stores the merged item. A failed
  // request or write leaves the stored item as it was. `now_ms`: Unix milliseconds.
  Result<Refreshed> refresh(const tessary_net::client::Client& client, std::string_view stored,
                            const Credentials& credentials, std::int64_t now_ms) const;

  // One poll: the item, a refresh when the token expires within 60 s, the plan while the item
  // has none (failures there are ignored), then the usage, with one refresh and retry on a 401
  // unless this poll already refreshed. Blocks for the requests; takes no lock of the state.
  Result<Reading> usage(const tessary_net::client::Client& client, std::int64_t now_ms) const;

  // Stores an item text for the account; a keychain error gives Keychain with its debug text.
  Result<void> save(std::string_view item) const;
};

// Stores an item text as the item of USER in the system's keychain.
Result<void> save_own(std::string_view item);

}  // namespace ambervane::claude
