// Shared set-up of the update tests: a private folder, the log lines written meanwhile, and
// a clock pair the test moves by hand.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace ambervane::update::testing {

namespace fs = std::filesystem;

// Every log line as "LEVEL target: message", kept while a LogCapture lives.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    tessary_log::set_max_level(tessary_log::Level::Info);
    tessary_log::set_sink(&record);
  }
  ~LogCapture() { tessary_log::set_sink(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex());
    return std::move(lines());
  }

 private:
  static void record(const tessary_log::Record& r) {
    std::lock_guard lock(mutex());
    lines().push_back(std::string(tessary_log::level_name(r.level)) + " " + std::string(r.target) +
                      ": " + std::string(r.message));
  }
  static std::vector<std::string>& lines() {
    static auto* v = new std::vector<std::string>();
    return *v;
  }
  static std::mutex& mutex() {
    static auto* m = new std::mutex();
    return *m;
  }
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ambervane-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace ambervane::update::testing
