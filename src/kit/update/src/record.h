// The update record: when the last check started and which version the user chose to skip.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "update/version.h"

namespace tessary_update::record {

struct Record {
  std::optional<double> last_check;  // Unix seconds with fraction
  std::optional<version::Version> skipped;

  // {"lastCheck":<number or null>,"skipped":<version text or null>}; a non-finite time is null.
  ambervane_base::json::Value to_value() const;
  // The same as compact text, keys in that order.
  std::string to_text() const;
  // Never fails: a value that is not an object is the empty record; a member of the wrong kind
  // (or a skipped text that is not a version) reads as absent.
  static Record from_value(const ambervane_base::json::Value& value);
  // A file's text: one JSON value without a byte-order mark, else the empty record.
  static Record from_text(std::string_view text);

  // Exact comparison, the pre-release text included: a record is data, not a version order.
  bool operator==(const Record& o) const {
    const bool same_skip = skipped.has_value() == o.skipped.has_value() &&
                           (!skipped || (*skipped == *o.skipped && skipped->pre == o.skipped->pre));
    return last_check == o.last_check && same_skip;
  }
};

}  // namespace tessary_update::record
