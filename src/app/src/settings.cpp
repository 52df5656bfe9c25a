/*
 * Decodes settings.json into a Settings record and encodes it back. decode takes either an object,
 * looking each of the five keys up in kKeys order, or an array whose positions follow that same
 * order, and hands each value found to put, which checks its JSON kind and fills the matching
 * field. The first mismatch ends decoding with a message naming the kind found, the kind expected
 * and the key. read passes decode and the default record to the store's JSON reader and then
 * normalises the budget; load only adds a warning log, and save writes to_json's text atomically.
 */
#include "app/settings.h"

#include <array>
#include <string_view>

#include "core/budget.h"
#include "log/log.h"

namespace ambervane::settings {

namespace {

using ambervane_base::unexpected;
using ambervane_base::json::Value;

constexpr std::string_view kTarget = "ambervane::settings";
// The position in this array is put's index and the array form's position, so reordering it
// changes which field each index and each array slot sets.
constexpr std::array<std::string_view, 5> kKeys = {"daily_budget", "appearance", "provider",
                                                   "at_zero", "work_days"};

// The JSON kind of a value as the messages name it (never its content).
std::string_view kind_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "boolean";
    // Signed and unsigned integers both report as "integer".
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "integer";
    case Value::value_t::number_float:
      return "floating point";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Example: a boolean under "provider" gives "invalid type: boolean, expected a string for key
// `provider`"; an empty key, as decode uses for the top-level value, drops the key part.
std::string invalid(const Value& v, std::string_view expected, std::string_view key) {
  std::string m = "invalid type: ";
  m += kind_of(v);
  m += ", expected ";
  m += expected;
  if (!key.empty()) {
    m += " for key `";
    m += key;
    m += "`";
  }
  return m;
}

// Sets the field at `index` (key order) from `v`.
ambervane_base::Expected<void, std::string> put(Settings& s, std::size_t index, const Value& v) {
  const std::string_view key = kKeys[index];
  if (index == 0) {
    // Any JSON number is accepted, integer or float; it is stored unnormalised here, and only read
    // normalises it.
    if (!v.is_number()) return unexpected(invalid(v, "f64", key));
    s.daily_budget = v.get<double>();
    return {};
  }
  if (index == 4) {
    if (!v.is_array()) return unexpected(invalid(v, "a sequence", key));
    std::vector<std::string> days;
    days.reserve(v.size());
    for (const Value& item : v) {
      // The first non-string element rejects the whole list, and the message names that element's
      // kind.
      if (!item.is_string()) return unexpected(invalid(item, "a string", key));
      days.push_back(item.get<std::string>());
    }
    // A list longer than the week holds repeats or names of no day: it is kept as the days it
    // names, so that no file's list sizes what is kept.
    if (days.size() > 7) days = ambervane_core::budget::WorkDays::from_names(days).names();
    // Lists of seven or fewer are stored as written, repeats and unknown names included.
    s.work_days = std::move(days);
    return {};
  }
  // Indices 1 to 3 share this one string check, and the index picks the single field that receives
  // the text.
  if (!v.is_string()) return unexpected(invalid(v, "a string", key));
  std::string text = v.get<std::string>();
  if (index == 1) s.appearance = std::move(text);
  if (index == 2) s.provider = std::move(text);
  if (index == 3) s.at_zero = std::move(text);
  return {};
}

}  // namespace

std::vector<std::string> Settings::all_days() {
  return ambervane_core::budget::WorkDays{}.names();
}

double normalise_budget(double budget) {
  // The same rule the budget engine applies to its daily allowance.
  return ambervane_core::budget::daily_allowance(budget);
}

ambervane_base::Expected<Settings, std::string> decode(const Value& value) {
  Settings s;
  if (value.is_object()) {
    // Keys are looked up in kKeys order, not file order, so with several bad values the error
    // names the first in key order; missing keys keep their defaults, and other keys are never
    // read.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      const auto it = value.find(kKeys[i]);
      if (it == value.end()) continue;
      if (auto r = put(s, i, *it); !r) return unexpected(std::move(r).error());
    }
    return s;
  }
  if (value.is_array()) {
    // A shorter array fills the leading fields and leaves the rest at their defaults; for example,
    // [20, "dark"] sets only the budget and the appearance.
    if (value.size() > kKeys.size()) {
      return unexpected("invalid length " + std::to_string(value.size()) +
                        ", expected struct Settings with 5 elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto r = put(s, i, value[i]); !r) return unexpected(std::move(r).error());
    }
    return s;
  }
  // Any other top-level kind, such as a number, string or null, fails without a key in the
  // message.
  return unexpected(invalid(value, "struct Settings", ""));
}

Read read(const std::filesystem::path& path) {
  auto r = tessary_store::json::read<Settings>(path, decode, Settings::defaults());
  // This applies to the decoded record and to the defaults alike; save does not normalise, so an
  // unnormalised budget written to the file stays there until the next read normalises it.
  r.record.daily_budget = normalise_budget(r.record.daily_budget);
  return Read{std::move(r.record), std::move(r.problem)};
}

Settings Settings::load(const std::filesystem::path& path) {
  Read r = read(path);
  if (r.problem) {
    // The record is returned whether or not there was a problem.
    tessary_log::warn(kTarget, "settings file: " + tessary_store::json::debug(*r.problem));
  }
  return std::move(r.settings);
}

// Keys are written in kKeys order, so the object's key order matches the positions decode accepts
// in the array form.
std::string to_json(const Settings& s) {
  ambervane_base::json::Writer w(ambervane_base::json::Writer::Layout::Pretty);
  w.begin_object();
  w.key("daily_budget").number(s.daily_budget);
  w.key("appearance").string(s.appearance);
  w.key("provider").string(s.provider);
  w.key("at_zero").string(s.at_zero);
  w.key("work_days").begin_array();
  for (const auto& day : s.work_days) w.string(day);
  w.end_array();
  w.end_object();
  return w.take();
}

ambervane_base::Expected<void, tessary_store::json::IoError> save(const std::filesystem::path& path,
                                                                  const Settings& settings) {
  return tessary_store::json::write_atomic(path, to_json(settings));
}

}  // namespace ambervane::settings
