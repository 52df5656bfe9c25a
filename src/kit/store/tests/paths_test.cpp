/*
 * Checks how App resolves its data, logs and cache folders for each Platform from an injected
 * environment lookup, and how parent_of finds a path's parent. Each case builds its Env from a
 * fixed map, so the results never depend on the real process environment and are compared as exact
 * fs::path values.
 */
#include "store/paths.h"

#include <gtest/gtest.h>

#include <map>

namespace tessary_store::paths {
namespace {

namespace fs = std::filesystem;

// The third value is empty here; the bundle test shows that, when set, it replaces the folder name
// in the macOS cache path only.
constexpr App kApp{"Ambervane", "AMBERVANE", std::nullopt};

// The returned Env owns its own copy of the map, so it stays valid after the caller's map is gone;
// a name missing from the map gives nullopt, which the cases use to mean an unset variable.
Env env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct FolderCase {
  const char* what;
  Platform platform;
  std::map<std::string, std::string> vars;
  const char* data;
  const char* logs;
  const char* cache;
};

// The rows check these rules: AMBERVANE_DATA_DIR moves all three folders on macOS and other
// systems, with Logs and Cache beneath it; an empty value counts as unset; /tmp stands in for a
// missing HOME on macOS and TMPDIR for an empty one elsewhere; other systems get lowercase
// dot-folders; Windows puts data under Roaming and logs and cache under Local.
TEST(AppFolders, PerPlatformAndEnvironment) {
  const FolderCase cases[] = {
      {"macos home",
       Platform::MacOs,
       {{"HOME", "/Users/u"}},
       "/Users/u/Library/Application Support/Ambervane",
       "/Users/u/Library/Logs/Ambervane",
       "/Users/u/Library/Caches/Ambervane"},
      {"moved",
       Platform::MacOs,
       {{"HOME", "/Users/u"}, {"AMBERVANE_DATA_DIR", "/tmp/x"}},
       "/tmp/x",
       "/tmp/x/Logs",
       "/tmp/x/Cache"},
      {"moved on other",
       Platform::Other,
       {{"AMBERVANE_DATA_DIR", "/tmp/x"}},
       "/tmp/x",
       "/tmp/x/Logs",
       "/tmp/x/Cache"},
      {"empty data dir ignored",
       Platform::MacOs,
       {{"HOME", "/h"}, {"AMBERVANE_DATA_DIR", ""}},
       "/h/Library/Application Support/Ambervane",
       "/h/Library/Logs/Ambervane",
       "/h/Library/Caches/Ambervane"},
      {"no home",
       Platform::MacOs,
       {},
       "/tmp/Library/Application Support/Ambervane",
       "/tmp/Library/Logs/Ambervane",
       "/tmp/Library/Caches/Ambervane"},
      {"empty home, TMPDIR",
       Platform::Other,
       {{"HOME", ""}, {"TMPDIR", "/var/t"}},
       "/var/t/.local/share/ambervane",
       "/var/t/.local/state/ambervane/logs",
       "/var/t/.cache/ambervane"},
      {"other system",
       Platform::Other,
       {{"HOME", "/home/u"}},
       "/home/u/.local/share/ambervane",
       "/home/u/.local/state/ambervane/logs",
       "/home/u/.cache/ambervane"},
      {"windows",
       Platform::Windows,
       {{"APPDATA", "C:/Users/u/AppData/Roaming"}, {"LOCALAPPDATA", "C:/Users/u/AppData/Local"}},
       "C:/Users/u/AppData/Roaming/Ambervane",
       "C:/Users/u/AppData/Local/Ambervane/Logs",
       "C:/Users/u/AppData/Local/Ambervane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Env env = env_of(c.vars);
    EXPECT_EQ(kApp.data_dir_in(c.platform, env), fs::path(c.data));
    EXPECT_EQ(kApp.logs_dir_in(c.platform, env), fs::path(c.logs));
    EXPECT_EQ(kApp.cache_dir_in(c.platform, env), fs::path(c.cache));
  }
}

TEST(AppFolders, BundleNamesTheMacCacheOnly) {
  constexpr App app{"Ambervane", "AMBERVANE", "com.example.ambervane"};
  const Env env = env_of({{"HOME", "/h"}});
  EXPECT_EQ(app.cache_dir_in(Platform::MacOs, env),
            fs::path("/h/Library/Caches/com.example.ambervane"));
  EXPECT_EQ(app.data_dir_in(Platform::MacOs, env),
            fs::path("/h/Library/Application Support/Ambervane"));
  EXPECT_EQ(app.cache_dir_in(Platform::Other, env), fs::path("/h/.cache/ambervane"));
}

// A bare name, the root and the empty path have no parent; a trailing separator is dropped first,
// so "/a/b/" gives "/a" rather than "/a/b".
TEST(ParentOf, Table) {
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"settings.json", std::nullopt}, {"/", std::nullopt}, {"", std::nullopt}, {"/a", "/"},
      {"/a/b/day.json", "/a/b"},       {"a/b", "a"},        {"/a/b/", "/a"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    const auto got = parent_of(path);
    if (!want) {
      // The streamed value is evaluated only when the check fails, which is exactly when got holds
      // a value, so it prints the unexpected parent.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, fs::path(*want));
    }
  }
}

}  // namespace
}  // namespace tessary_store::paths
