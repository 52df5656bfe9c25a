// settings.json: the five user settings, read tolerantly with defaults and written pretty and
// atomically. Reading never fails; a problem is logged and the defaults stand in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "store/json_store.h"

namespace ambervane::settings {

inline constexpr double kDefaultBudget = 15.0;

struct Settings {
  double daily_budget = kDefaultBudget;  // percent of the weekly limit per calendar day
  std::string appearance = "system";
  std::string provider = "auto";
  std::string at_zero = "dot";
  std::vector<std::string> work_days = all_days();

  // The default record. (`default` itself is a keyword here.)
  static Settings defaults() { return Settings{}; }

  // Reads settings.json; a problem is logged at warning level and the defaults are used.
  static Settings load(const std::filesystem::path& path);

  // The seven day names, Monday first.
  static std::vector<std::string> all_days();

  bool operator==(const Settings&) const = default;
};

// What a read found: the record (normalised) and the problem, if any.
struct Read {
  Settings settings;
  std::optional<tessary_store::json::Problem> problem;
};
Read read(const std::filesystem::path& path);

// The record from a parsed value: an object (unknown keys ignored, missing keys default) or an
// array of the values in key order. The error names what did not match.
ambervane_base::Expected<Settings, std::string> decode(const ambervane_base::json::Value& value);

// Non-finite budgets become 15; others are rounded half away from zero and kept within 5 to 50.
double normalise_budget(double budget);

// The file form: the five keys in order, two-space indent, no trailing line feed.
std::string to_json(const Settings& settings);

// Writes the file atomically.
ambervane_base::Expected<void, tessary_store::json::IoError> save(const std::filesystem::path& path,
                                                                  const Settings& settings);

}  // namespace ambervane::settings
