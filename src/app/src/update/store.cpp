/*
 * Reads and writes the update record and the offer through the JSON store's byte reader and atomic
 * writer; every read failure becomes the empty record or no offer rather than an error.
 */
#include "app/update/store.h"

#include <utility>

#include "store/json_store.h"

namespace ambervane::update {

std::optional<std::string> read_file(const fs::path& path) {
  auto bytes = tessary_store::json::read_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

Record Store::load(const fs::path& path) {
  const auto bytes = read_file(path);
  if (!bytes) return Record{};
  return Record::from_text(*bytes);
}

// The record is loaded from disk at each change rather than cached, so fields another writer
// stored before this call are kept.
bool change_record(const fs::path& path, const std::function<void(Record&)>& change) {
  Record record = Store::load(path);
  change(record);
  return tessary_store::json::write_atomic(path, record.to_text()).has_value();
}

std::optional<Offer> read_offer(const fs::path& path) {
  const auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return Offer::from_text(*bytes, tessary_update::manifest::Build{});
}

bool write_offer(const fs::path& path, const Offer& offer) {
  return tessary_store::json::write_atomic(path, offer.to_text()).has_value();
}

}  // namespace ambervane::update
