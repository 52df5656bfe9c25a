// Stale update downloads: the cache folder's "update" folder is removed at start unless its
// newest entry is less than an hour old.
#pragma once

#include <chrono>
#include <filesystem>

namespace ambervane::update {

// The application's cache folder / "update".
std::filesystem::path downloads_folder();

// Removes downloads_folder() when stale (see clean_up_in).
void clean_up();

// The folder stays when its newest entry (links followed; the folder's own time when no entry
// gives one) is at least 0 and under 3600 s old at `now`; otherwise it is removed with everything
// in it. Failures are ignored.
void clean_up_in(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

}  // namespace ambervane::update
