// Where an application keeps its data, logs and cache. Pure functions over the platform and an
// environment lookup; creating the folders is left to the callers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessary_store::paths {

enum class Platform { MacOs, Windows, Other };

// This build runs on a system that is neither macOS nor Windows.
inline constexpr Platform kHost = Platform::Other;

// Looks a variable up: its value, or none when it is absent.
using Env = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment (getenv).
std::optional<std::string> process_env(std::string_view name);

// An application's identity: display name, prefix of its environment variables, optional bundle
// identifier (macOS cache folder).
struct App {
  std::string_view name;
  std::string_view env;
  std::optional<std::string_view> bundle;

  std::filesystem::path data_dir_in(Platform platform, const Env& env_of) const;
  std::filesystem::path logs_dir_in(Platform platform, const Env& env_of) const;
  std::filesystem::path cache_dir_in(Platform platform, const Env& env_of) const;
  // The host platform with the process environment.
  std::filesystem::path logs_dir() const;
};

// The path's parent; none when the path ends in a root, is empty, or is a bare file name.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

}  // namespace tessary_store::paths

namespace tessary_store {
using paths::App;
}  // namespace tessary_store
