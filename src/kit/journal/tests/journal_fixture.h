// A fresh folder per test and readers of the journal's files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"

namespace tessary_journal::testing {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/journal-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(slurp(p));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The files of `folder` whose names start with `prefix`.
  static std::vector<fs::path> files_starting(const fs::path& folder, std::string_view prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Parsed event lines of the one session file in `folder` (the head line first).
  static std::vector<ambervane_base::json::Value> events_in(const fs::path& folder) {
    std::vector<ambervane_base::json::Value> out;
    const auto files = files_starting(folder, "session-");
    if (files.size() != 1) {
      ADD_FAILURE() << "session files: " << files.size();
      return out;
    }
    for (const auto& line : lines_of(files[0])) {
      auto parsed = ambervane_base::json::parse(line);
      if (!parsed) {
        ADD_FAILURE() << "not JSON: " << line;
        continue;
      }
      out.push_back(parsed->value);
    }
    return out;
  }
  // Kinds of the events ("k"), the head line left out.
  static std::vector<std::string> kinds_in(const fs::path& folder) {
    std::vector<std::string> out;
    const auto events = events_in(folder);
    for (std::size_t i = 1; i < events.size(); ++i) out.push_back(events[i].value("k", "?"));
    return out;
  }

  fs::path dir_;
};

}  // namespace tessary_journal::testing
