/*
 * Keeps items in a map behind one mutex. Get, set and delete_ check the injected failure first, so
 * nothing changes while it is set, and get runs stored bytes through utf8_text so raw items
 * surface as Invalid.
 */
#include "secrets/memory.h"

namespace tessary_secrets::memory {

using ambervane_base::unexpected;

Expected<std::optional<std::string>, Error> Memory::get(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (fail_) return unexpected(*fail_);
  // std::less<> lets the string_view look up without building a string.
  const auto it = items_.find(account);
  if (it == items_.end()) return std::optional<std::string>();
  auto text = utf8_text(it->second);
  if (!text) return unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Expected<void, Error> Memory::set(std::string_view account, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (fail_) return unexpected(*fail_);
  items_.insert_or_assign(std::string(account), std::string(value));
  return {};
}

Expected<void, Error> Memory::delete_(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (fail_) return unexpected(*fail_);
  // A missing account is still success.
  if (const auto it = items_.find(account); it != items_.end()) items_.erase(it);
  return {};
}

std::string Memory::debug() const {
  std::lock_guard lock(mutex_);
  return "Memory { items: " + std::to_string(items_.size()) + " }";
}

// Ignores fail_ as well as the text check.
void Memory::put_raw(std::string account, std::string bytes) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(std::move(account), std::move(bytes));
}

void Memory::fail_with(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  // nullopt clears the failure.
  fail_ = error;
}

std::size_t Memory::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace tessary_secrets::memory
