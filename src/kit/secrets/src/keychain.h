// The system's secret store: the Secret Service of the desktop session, through libsecret.
// Items are identified by two attributes, the service and the account, under this program's
// schema; they go into the default collection with a label that names the application. Secrets
// travel over an encrypted session whenever the service offers one. No known session bus (none
// is ever started here), no reachable service, a locked collection or a refused unlock prompt
// give Locked; nothing here aborts or logs.
#pragma once

#include <cstdint>
#include <string>

#include "secrets/vault.h"

namespace tessary_secrets::system {

inline constexpr const char* kSchema = "ambervane.Vault";

class Keychain final : public Backend {
 public:
  explicit Keychain(std::string service) : service_(std::move(service)) {}

  Expected<std::optional<std::string>, Error> get(std::string_view account) override;
  Expected<void, Error> set(std::string_view account, std::string_view value) override;
  Expected<void, Error> delete_(std::string_view account) override;
  // Keychain { service: "Ambervane-claude" }
  std::string debug() const override;

  const std::string& service() const { return service_; }
  // "Ambervane: " and the service.
  std::string label() const;

 private:
  std::string service_;
};

// The vault's error for a GLib error (domain quark and code) from the store or the bus.
Error error_for(std::uint32_t domain, int code);

}  // namespace tessary_secrets::system
