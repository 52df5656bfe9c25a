// JSON: a no-throw parser wrapper over nlohmann-json and a small writer of our own that writes
// keys in the order the caller gives them, the exact number forms of our files, and either the
// compact or the two-space pretty layout.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace ambervane_base::json {

using Value = nlohmann::json;  // objects keep their keys sorted

struct ParseError {
  // The kind of fault and the byte offset, never any of the input text (it may be a token),
  // for example "unexpected end of input at byte 12".
  std::string message;
  bool operator==(const ParseError&) const = default;
};

struct Parsed {
  Value value;
  // Some object held one key twice (the later value is kept in `value`). Readers of fixed
  // records treat this as a broken record.
  bool duplicate_keys = false;
};

// Parses any bytes. Never throws; invalid UTF-8, nesting deeper than kMaxDepth and trailing
// content are errors.
inline constexpr std::size_t kMaxDepth = 512;
Expected<Parsed, ParseError> parse(std::string_view text);

// The member `key` of an object; null when the value is not an object or has no such member.
// Never throws, whatever the value's type.
const Value* member(const Value& v, std::string_view key);

// JSON string literal for s, escaping quotes, backslashes and control characters. Invalid UTF-8
// bytes become U+FFFD.
std::string quote(std::string_view s);

// A float in the shortest digits that read back exactly: plain decimals with ".0" on whole
// numbers while the point falls within 16 digits ("12.0", "1000000.0", "0.0001"), otherwise
// with an exponent ("1e16", "1.5e-7"); non-finite values are null.
std::string number(double v);

class Writer {
 public:
  enum class Layout { Compact, Pretty };
  explicit Writer(Layout layout = Layout::Compact) : pretty_(layout == Layout::Pretty) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& string(std::string_view s);
  Writer& number(double v);
  Writer& integer(std::int64_t v);
  Writer& unsigned_integer(std::uint64_t v);
  Writer& boolean(bool b);
  Writer& null();
  // A free-form value: objects come out with sorted keys, numbers as the parser read them
  // (integers without a fraction, floats in the shortest form).
  Writer& value(const Value& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char c);
  void close(char c);

  std::string out_;
  bool pretty_;
  std::vector<bool> has_items_;  // one per open container
  bool after_key_ = false;
};

// Convenience: a free-form value as compact text (sorted keys).
std::string dump_compact(const Value& v);

}  // namespace ambervane_base::json
