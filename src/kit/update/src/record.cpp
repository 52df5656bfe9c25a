/*
 * Converts the update record to and from JSON, always writing both members and reading leniently,
 * so a damaged file gives an empty or partial record rather than an error.
 */
#include "update/record.h"

#include <cmath>

#include "update/manifest.h"

namespace tessary_update::record {

namespace json = ambervane_base::json;

json::Value Record::to_value() const {
  json::Value out = json::Value::object();
  // JSON holds no NaN or infinity, so such a time is written as null.
  if (last_check && std::isfinite(*last_check)) {
    out["lastCheck"] = *last_check;
  } else {
    out["lastCheck"] = nullptr;
  }
  if (skipped) {
    out["skipped"] = skipped->display();
  } else {
    out["skipped"] = nullptr;
  }
  return out;
}

std::string Record::to_text() const {
  json::Writer w;
  w.begin_object().key("lastCheck");
  if (last_check) {
    w.number(*last_check);  // null when not finite
  } else {
    w.null();
  }
  w.key("skipped");
  if (skipped) {
    w.string(skipped->display());
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

Record Record::from_value(const json::Value& value) {
  Record out;
  if (!value.is_object()) return out;
  if (const auto it = value.find("lastCheck"); it != value.end() && it->is_number()) {
    // Any JSON number is taken, a whole second count written as an integer too.
    out.last_check = it->get<double>();
  }
  if (const auto it = value.find("skipped"); it != value.end() && it->is_string()) {
    // A text that does not parse as a version leaves skipped empty.
    out.skipped = version::Version::parse(it->get_ref<const std::string&>());
  }
  return out;
}

Record Record::from_text(std::string_view text) {
  // A file with a byte-order mark, or text that is not one JSON value, reads as the empty record.
  const auto value = manifest::parse_exact(text);
  if (!value) return Record{};
  return from_value(*value);
}

}  // namespace tessary_update::record
