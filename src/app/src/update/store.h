// The two update files of the data folder: update.json (the last check and the skipped version)
// and update-offer.json (the pending offer). Reading never reports: anything unusable is the
// empty record or no offer. Writing goes through a temporary file of its own, created
// exclusively, and a rename, so that a reader, or a second writer in the update window, never
// sees a torn file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "update/check.h"
#include "update/record.h"

namespace ambervane::update {

namespace fs = std::filesystem;
using tessary_update::check::Offer;
using tessary_update::record::Record;

inline constexpr const char* kRecordFile = "update.json";
inline constexpr const char* kOfferFile = "update-offer.json";

struct Store {
  // The record at `path`; the empty record when the file is missing, unreadable, starts with a
  // byte-order mark or is not one JSON value.
  static Record load(const fs::path& path);
};

// Loads the record, lets `change` set one field, and writes it back. False when the write failed
// (the previous file then stays as it was).
bool change_record(const fs::path& path, const std::function<void(Record&)>& change);

// The offer at `path`, valid for this build; none otherwise.
std::optional<Offer> read_offer(const fs::path& path);

// Writes the offer; false when that failed.
bool write_offer(const fs::path& path, const Offer& offer);

// The whole file as bytes, read as the store reads its files: only a regular file (or a link to
// one) of at most 4 MiB, opened without blocking; none otherwise or when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

}  // namespace ambervane::update
