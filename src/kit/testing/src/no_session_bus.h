// Test scaffolding for code that talks to the session bus: environment variables set for one
// scope, and a scope in which no session bus is known while a fake "dbus-launch" on PATH records
// whether anything tried to start one.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary_testing {

// Sets environment variables for one scope (null unsets) and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// No bus address, no runtime folder, an X display that does not exist, and a "dbus-launch"
// first on PATH that leaves a mark when run.
class NoSessionBus {
 public:
  NoSessionBus()
      : dir_(std::filesystem::temp_directory_path() /
             ("tessary-launch-" + std::to_string(::getpid()))),
        path_(prepare(dir_) + ":/usr/bin:/bin"),
        env_{{"DBUS_SESSION_BUS_ADDRESS", nullptr},
             {"XDG_RUNTIME_DIR", "/nonexistent-run-dir"},
             {"DISPLAY", ":4242"},
             {"PATH", path_.c_str()}} {}
  ~NoSessionBus() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  NoSessionBus(const NoSessionBus&) = delete;
  NoSessionBus& operator=(const NoSessionBus&) = delete;

  // Whether anything ran the fake "dbus-launch".
  bool launcher_ran() const { return std::filesystem::exists(dir_ / "ran"); }

 private:
  static std::string prepare(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "dbus-launch")
        << "#!/bin/sh\ntouch '" << (dir / "ran").string() << "'\nexit 1\n";
    std::filesystem::permissions(dir / "dbus-launch", std::filesystem::perms::owner_all);
    return dir.string();
  }

  std::filesystem::path dir_;
  std::string path_;
  ScopedEnv env_;
};

}  // namespace tessary_testing
