// Small secrets kept for one service name, read, written and deleted by account through a
// Backend: the system's secret store (keychain.h) unless the vault was given another one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "secrets/error.h"

namespace tessary_secrets {

using ambervane_base::Expected;

class Backend {
 public:
  virtual ~Backend() = default;
  // The text stored for the account; none when there is no item.
  virtual Expected<std::optional<std::string>, Error> get(std::string_view account) = 0;
  // Creates or replaces the item; a failure leaves the previous item as it was.
  virtual Expected<void, Error> set(std::string_view account, std::string_view value) = 0;
  // Removes the item; a missing item is success.
  virtual Expected<void, Error> delete_(std::string_view account) = 0;
  // The debug form, without any secret.
  virtual std::string debug() const = 0;
};

class Vault {
 public:
  // With no backend, every operation opens the system store anew.
  explicit Vault(std::string service) : service_(std::move(service)) {}
  Vault(std::string service, std::shared_ptr<Backend> backend)
      : service_(std::move(service)), backend_(std::move(backend)) {}

  const std::string& service() const { return service_; }

  // Each checks the service and the account first (Invalid), then asks the backend.
  Expected<std::optional<std::string>, Error> get(std::string_view account) const;
  Expected<void, Error> set(std::string_view account, std::string_view value) const;
  Expected<void, Error> delete_(std::string_view account) const;

  // The vault's own backend (shared), else a new system store for the service.
  Expected<std::shared_ptr<Backend>, Error> backend() const;

 private:
  Expected<std::shared_ptr<Backend>, Error> checked(std::string_view account) const;
  std::string service_;
  std::shared_ptr<Backend> backend_;
};

// The stored bytes as text: Invalid with kNotText when they are not UTF-8.
Expected<std::string, Error> utf8_text(std::string bytes);

}  // namespace tessary_secrets
