// A secret store in memory, for tests: items by account, raw bytes allowed (to stand for an item
// another program wrote), and a failure that every operation reports while it is set.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "secrets/vault.h"

namespace tessary_secrets::memory {

class Memory final : public Backend {
 public:
  Expected<std::optional<std::string>, Error> get(std::string_view account) override;
  Expected<void, Error> set(std::string_view account, std::string_view value) override;
  Expected<void, Error> delete_(std::string_view account) override;
  // Memory { items: 1 }
  std::string debug() const override;

  // Stores bytes as they are, bypassing every check.
  void put_raw(std::string account, std::string bytes);
  // While set, every operation fails with it and changes nothing.
  void fail_with(std::optional<Error> error);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  std::optional<Error> fail_;
};

}  // namespace tessary_secrets::memory
