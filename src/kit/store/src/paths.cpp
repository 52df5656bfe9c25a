/*
 * Works out an application's data, log and cache folders from a platform value and an environment
 * lookup passed in, and gives a parent-path helper for the store. Each *_dir_in method first asks
 * moved_root for the app's <env>_DATA_DIR variable; when set, it replaces the whole platform
 * layout, and logs and cache become its Logs and Cache subfolders. Otherwise a platform base is
 * built on home(), which falls back from HOME to TMPDIR to /tmp. logs_dir binds the host platform
 * and process_env, and parent_of drops one trailing separator before taking the parent.
 */
#include "store/paths.h"

#include <cstdlib>

#include "base/text.h"

namespace tessary_store::paths {

namespace fs = std::filesystem;

namespace {

// A variable counts as set only when present and not empty.
std::optional<std::string> set_value(const Env& env_of, std::string_view name) {
  // An empty Env function counts as an environment where nothing is set, so a default-constructed
  // Env can be passed.
  if (!env_of) return std::nullopt;
  auto v = env_of(name);
  // An empty value is treated like an absent one, so HOME="" falls through to TMPDIR.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<fs::path> moved_root(const App& app, const Env& env_of) {
  // The variable is the app's env prefix plus "_DATA_DIR": an env of "FOO" reads FOO_DATA_DIR.
  std::string name(app.env);
  name += "_DATA_DIR";
  if (auto v = set_value(env_of, name)) return fs::path(*v);
  return std::nullopt;
}

fs::path home(const Env& env_of) {
  if (auto h = set_value(env_of, "HOME")) return fs::path(*h);
  if (auto t = set_value(env_of, "TMPDIR")) return fs::path(*t);
  return fs::path("/tmp");
}

// Windows keeps roaming data under APPDATA and machine-local data under LOCALAPPDATA.
fs::path windows_root(const Env& env_of, std::string_view var, std::string_view fallback) {
  if (auto v = set_value(env_of, var)) return fs::path(*v);
  // Without the variable the folder is rebuilt under home: APPDATA unset and HOME=/h gives
  // /h/AppData/Roaming.
  return home(env_of) / "AppData" / fallback;
}

std::string lower_name(const App& app) {
  return ambervane_base::text::ascii_lower(app.name);
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const std::string key(name);
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

fs::path App::data_dir_in(Platform platform, const Env& env_of) const {
  if (auto root = moved_root(*this, env_of)) return *root;
  switch (platform) {
    case Platform::MacOs:
      return home(env_of) / "Library/Application Support" / name;
    case Platform::Windows:
      return windows_root(env_of, "APPDATA", "Roaming") / name;
    case Platform::Other:
      break;
  }
  // Reached for Platform::Other and for any value outside the three enumerators, since the switch
  // has no default; only this layout lowers the name.
  return home(env_of) / ".local/share" / lower_name(*this);
}

fs::path App::logs_dir_in(Platform platform, const Env& env_of) const {
  if (auto root = moved_root(*this, env_of)) return *root / "Logs";
  switch (platform) {
    case Platform::MacOs:
      return home(env_of) / "Library/Logs" / name;
    case Platform::Windows:
      return windows_root(env_of, "LOCALAPPDATA", "Local") / name / "Logs";
    case Platform::Other:
      break;
  }
  return home(env_of) / ".local/state" / lower_name(*this) / "logs";
}

fs::path App::cache_dir_in(Platform platform, const Env& env_of) const {
  if (auto root = moved_root(*this, env_of)) return *root / "Cache";
  switch (platform) {
    case Platform::MacOs:
      // Only the macOS cache folder uses the bundle identifier, and only when one is given.
      return home(env_of) / "Library/Caches" / (bundle ? *bundle : name);
    case Platform::Windows:
      return windows_root(env_of, "LOCALAPPDATA", "Local") / name;
    case Platform::Other:
      break;
  }
  return home(env_of) / ".cache" / lower_name(*this);
}

fs::path App::logs_dir() const {
  return logs_dir_in(kHost, process_env);
}

std::optional<fs::path> parent_of(const fs::path& path) {
  // "/" has no relative part, so a bare root stops here.
  if (path.empty() || !path.has_relative_path()) return std::nullopt;  // empty or a bare root
  fs::path p = path;
  // A trailing separator names the same entry ("/a/b/" is "/a/b").
  if (!p.has_filename()) p = p.parent_path();
  if (!p.has_relative_path()) return std::nullopt;
  fs::path parent = p.parent_path();
  // A bare name such as "day.json" has an empty parent and gives none; folder_of in the store then
  // uses ".".
  if (parent.empty()) return std::nullopt;
  return parent;
}

}  // namespace tessary_store::paths
