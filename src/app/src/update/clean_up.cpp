/*
 * Removes the update download folder at start unless something in it is recent: clean_up_in takes
 * the newest modification time among the folder's direct entries, falling back to the folder's
 * own, and keeps the folder only when that time is under an hour before now.
 */
#include "app/update/clean_up.h"

#include <optional>
#include <system_error>

#include "app/main.h"
#include "store/paths.h"

namespace ambervane::update {

namespace fs = std::filesystem;

namespace {

std::optional<std::chrono::system_clock::time_point> modified(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);  // follows links
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(t));
}

}  // namespace

fs::path downloads_folder() {
  return APP.cache_dir_in(tessary_store::paths::kHost, tessary_store::paths::process_env) /
         "update";
}

void clean_up() {
  clean_up_in(downloads_folder(), std::chrono::system_clock::now());
}

void clean_up_in(const fs::path& folder, std::chrono::system_clock::time_point now) {
  std::optional<std::chrono::system_clock::time_point> newest;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto t = modified(it->path());
    if (t && (!newest || *t > *newest)) newest = t;
  }
  if (!newest) newest = modified(folder);
  if (newest) {
    const auto age = now - *newest;
    // For example, a newest entry written 40 minutes before `now` keeps the folder, while one from
    // 2 hours ago, or one dated 5 minutes ahead of `now`, gets it removed.
    if (age >= std::chrono::seconds(0) && age < std::chrono::seconds(3600)) return;
  }
  fs::remove_all(folder, ec);
}

}  // namespace ambervane::update
