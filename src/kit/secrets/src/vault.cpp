/*
 * Vault checks the service and account, then hands the call to its backend; utf8_text is the
 * shared check backends use on stored bytes.
 */
#include "secrets/vault.h"

#include "base/text.h"
#include "secrets/keychain.h"

namespace tessary_secrets {

using ambervane_base::unexpected;

Expected<std::shared_ptr<Backend>, Error> Vault::backend() const {
  // The shown body never fails; a missing backend gives a fresh Keychain each call.
  if (backend_) return backend_;
  return std::shared_ptr<Backend>(std::make_shared<system::Keychain>(service_));
}

Expected<std::shared_ptr<Backend>, Error> Vault::checked(std::string_view account) const {
  // Service first: with both empty the error is kEmptyService.
  if (service_.empty()) return unexpected(Error::invalid_request(error::kEmptyService));
  if (account.empty()) return unexpected(Error::invalid_request(error::kEmptyAccount));
  return backend();
}

Expected<std::optional<std::string>, Error> Vault::get(std::string_view account) const {
  auto b = checked(account);
  if (!b) return unexpected(b.error());
  return (*b)->get(account);
}

Expected<void, Error> Vault::set(std::string_view account, std::string_view value) const {
  auto b = checked(account);
  if (!b) return unexpected(b.error());
  return (*b)->set(account, value);
}

Expected<void, Error> Vault::delete_(std::string_view account) const {
  auto b = checked(account);
  if (!b) return unexpected(b.error());
  return (*b)->delete_(account);
}

// Empty input passes. Each step advances by the decoded length, and the first undecodable sequence
// fails the whole string; valid input comes back unchanged.
Expected<std::string, Error> utf8_text(std::string bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    std::size_t len;
    if (!ambervane_base::text::decode_utf8(bytes, i, cp, len)) {
      return unexpected(Error::invalid_request(error::kNotText));
    }
    i += len;
  }
  return bytes;
}

}  // namespace tessary_secrets
