#include "core/day_file.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

namespace ambervane_core::day_file {

namespace {

using ambervane_base::json::Value;
using budget::Day;
using budget::Days;
using budget::Past;

// Field readers: none when the value is of the wrong kind or out of the field's range.
std::optional<double> as_float(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<std::int64_t> as_i64(const Value& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const Value& v) {
  const auto i = as_i64(v);
  if (!i || *i < 0 || *i > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*i);
}

std::optional<std::string> as_string(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<bool> as_bool(const Value& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

// week_resets_at: an integer, or null for none.
std::optional<std::optional<std::int64_t>> as_reset(const Value& v) {
  if (v.is_null()) return std::optional<std::int64_t>{};
  if (const auto i = as_i64(v)) return std::optional<std::int64_t>{*i};
  return std::nullopt;
}

// A record is an object of named members (unknown ones ignored) or an array of exactly its
// values in field order. Members hands out the field at a position, or nullptr when absent.
class Members {
 public:
  Members(const Value& v, std::span<const char* const> names) : v_(v), names_(names) {}

  bool usable() const { return v_.is_object() || (v_.is_array() && v_.size() == names_.size()); }
  const Value* at(std::size_t i) const {
    if (v_.is_array()) return &v_[i];
    const auto it = v_.find(names_[i]);
    return it == v_.end() ? nullptr : &*it;
  }

 private:
  const Value& v_;
  std::span<const char* const> names_;
};

template <class T, class F>
bool required(const Members& m, std::size_t i, T& out, F read) {
  const Value* v = m.at(i);
  if (v == nullptr) return false;
  auto got = read(*v);
  if (!got) return false;
  out = std::move(*got);
  return true;
}

template <class T, class F>
bool optional_field(const Members& m, std::size_t i, T& out, F read) {
  const Value* v = m.at(i);
  return v == nullptr || required(m, i, out, read);
}

constexpr const char* kPastKeys[] = {"day", "used", "budget"};
constexpr const char* kDayKeys[] = {"day",       "baseline", "carry",  "week_resets_at",
                                    "last_week", "days",     "warned", "plan_days",
                                    "past"};

std::optional<Past> read_past(const Value& v) {
  const Members m(v, kPastKeys);
  if (!m.usable()) return std::nullopt;
  Past p;
  if (!required(m, 0, p.day, as_string) || !required(m, 1, p.used, as_float) ||
      !required(m, 2, p.budget, as_float)) {
    return std::nullopt;
  }
  return p;
}

std::optional<std::vector<Past>> read_history(const Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<Past> out;
  for (const Value& item : v) {
    auto p = read_past(item);
    if (!p) return std::nullopt;
    out.push_back(std::move(*p));
  }
  // A record keeps its most recent days only, whatever length a file gives the list.
  if (out.size() > budget::kMaxPast) {
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(budget::kMaxPast));
  }
  return out;
}

std::optional<Day> read_day(const Value& v) {
  const Members m(v, kDayKeys);
  if (!m.usable()) return std::nullopt;
  Day d;  // the defaults of the optional members: 7 days, not warned, position 0, no history
  if (!required(m, 0, d.day, as_string) || !required(m, 1, d.baseline, as_float) ||
      !required(m, 2, d.carry, as_float) || !optional_field(m, 3, d.week_resets_at, as_reset) ||
      !required(m, 4, d.last_week, as_float) || !optional_field(m, 5, d.days, as_u32) ||
      !optional_field(m, 6, d.warned, as_bool) || !optional_field(m, 7, d.plan_days, as_u32) ||
      !optional_field(m, 8, d.past, read_history)) {
    return std::nullopt;
  }
  return d;
}

// A member of the two-key form: missing or null is no record.
bool read_member(const Value& object, const char* key, std::optional<Day>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  out = read_day(*it);
  return out.has_value();
}

// JSON has no form for NaN or infinity, and a null in a number field would make the whole
// file unreadable at the next start: such values (only reachable through arithmetic on absurd
// readings) are written as 0 and as the largest finite value instead.
double finite(double v) {
  if (std::isnan(v)) return 0.0;
  return std::clamp(v, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
}

void write_day(ambervane_base::json::Writer& w, const Day& d) {
  w.begin_object();
  w.key("day").string(d.day);
  w.key("baseline").number(finite(d.baseline));
  w.key("carry").number(finite(d.carry));
  w.key("week_resets_at");
  if (d.week_resets_at) {
    w.integer(*d.week_resets_at);
  } else {
    w.null();
  }
  w.key("last_week").number(finite(d.last_week));
  w.key("days").unsigned_integer(d.days);
  w.key("warned").boolean(d.warned);
  w.key("plan_days").unsigned_integer(d.plan_days);
  w.key("past").begin_array();
  for (const Past& p : d.past) {
    w.begin_object();
    w.key("day").string(p.day);
    w.key("used").number(finite(p.used));
    w.key("budget").number(finite(p.budget));
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_member(ambervane_base::json::Writer& w, const char* key, const std::optional<Day>& d) {
  w.key(key);
  if (d) {
    write_day(w, *d);
  } else {
    w.null();
  }
}

}  // namespace

std::string write(const Days& days) {
  ambervane_base::json::Writer w(ambervane_base::json::Writer::Layout::Pretty);
  w.begin_object();
  write_member(w, "claude", days.claude);
  write_member(w, "codex", days.codex);
  w.end_object();
  return w.take();
}

ambervane_base::Expected<Days, std::string> read(const ambervane_base::json::Parsed& parsed) {
  const auto mismatch = [] { return ambervane_base::unexpected(std::string(kMismatch)); };
  // The parser keeps the later of two equal keys; a record with a key given twice is broken.
  if (parsed.duplicate_keys) return mismatch();
  const Value& v = parsed.value;
  if (v.is_null()) return Days{};
  if (auto single = read_day(v)) return Days{std::move(single), std::nullopt};
  if (!v.is_object()) return mismatch();
  Days out;
  if (!read_member(v, "claude", out.claude) || !read_member(v, "codex", out.codex)) {
    return mismatch();
  }
  return out;
}

ambervane_base::Expected<Days, std::string> read_text(std::string_view text) {
  auto parsed = ambervane_base::json::parse(text);
  if (!parsed) return ambervane_base::unexpected(parsed.error().message);
  return read(*parsed);
}

}  // namespace ambervane_core::day_file
