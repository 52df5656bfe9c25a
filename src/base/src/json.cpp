/*
 * Parses JSON through nlohmann's SAX interface into a Value while a wrapper counts nesting,
 * records duplicate keys per object and turns the library's error text into a message with a byte
 * offset. Writer builds JSON text by hand. It keeps one flag per open container to decide where
 * commas and pretty-layout line breaks go, and an after-key flag so the value that follows key()
 * gets neither. Callers must pair each begin with its end and give each object member a key before
 * its value. Output strings pass through valid_utf8, and floats take text::float_text's form, with
 * non-finite values written as null.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <set>

#include "base/text.h"

namespace ambervane_base::json {

namespace {

// Builds the value through nlohmann's own DOM builder while counting depth and duplicate keys,
// and keeps the first error's position without its "last read" token.
class Sax {
 public:
  explicit Sax(Value& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Value::number_float_t v, const std::string& s) {
    return dom_.number_float(v, s);
  }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Value::binary_t& v) { return dom_.binary(v); }
  // Pushes a fresh key set, so each object checks for duplicates only among its own members:
  // {"a":{"c":1},"b":{"c":2}} has no duplicate.
  bool start_object(std::size_t n) {
    if (!push()) return false;
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    // insert returns false when this object already holds the key; the flag only records that
    // fact, and the key still goes to the builder so parsing continues.
    if (!keys_.back().insert(k).second) duplicate_ = true;
    return dom_.key(k);
  }
  bool end_object() {
    keys_.pop_back();
    --depth_;
    return dom_.end_object();
  }
  // Arrays get an empty key set too, so end_array can pop exactly as end_object does and keys_
  // stays one entry per open container.
  bool start_array(std::size_t n) {
    if (!push()) return false;
    keys_.emplace_back();
    return dom_.start_array(n);
  }
  bool end_array() {
    keys_.pop_back();
    --depth_;
    return dom_.end_array();
  }
  // Only the first error is kept, and last_token is ignored because it quotes the input; position
  // 4 with "invalid literal" gives "invalid literal at byte 4".
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = describe(ex.what()) + " at byte " + std::to_string(position);
    return false;
  }

  bool duplicate() const { return duplicate_; }
  const std::string& error() const { return error_; }

 private:
  // depth_ rises before the check, so with kMaxDepth 512 the 513th nested open fails; returning
  // false stops the parse, so no end callback runs to undo the increment.
  bool push() {
    if (++depth_ > kMaxDepth) {
      if (error_.empty()) error_ = "nesting too deep";
      return false;
    }
    return true;
  }

  // nlohmann's messages look like "[json.exception.parse_error.101] parse error at line 1,
  // column 4: syntax error while parsing value - invalid literal; last read: 'tru'; expected
  // ...". Keep only the description after " - " and before the first ';', which never quotes
  // the input.
  static std::string describe(std::string_view what) {
    const auto dash = what.find(" - ");
    if (dash == std::string_view::npos) return "syntax error";
    std::string_view rest = what.substr(dash + 3);
    const auto semi = rest.find(';');
    if (semi != std::string_view::npos) rest = rest.substr(0, semi);
    // With no " - " in the message, or a description that is empty or contains a quote, the
    // generic text is used instead.
    if (rest.find('\'') != std::string_view::npos || rest.empty()) return "syntax error";
    return std::string(rest);
  }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  std::vector<std::set<std::string>> keys_;
  std::size_t depth_ = 0;
  bool duplicate_ = false;
  std::string error_;
};

void append_escaped(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string valid = text::valid_utf8(raw);
  const std::string_view s = valid;
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = 1;
    text::decode_utf8(s, i, cp, len);
    if (const std::string_view e = text::short_escape(cp); !e.empty()) {
      out += e;
    } else if (cp == '\b') {
      out += "\\b";
    } else if (cp == '\f') {
      out += "\\f";
    } else if (cp < 0x20) {
      out += "\\u00";
      out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

}  // namespace

const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

Expected<Parsed, ParseError> parse(std::string_view text) {
  Parsed parsed;
  Sax sax(parsed.value);
  bool ok = false;
  try {
    // Strict mode makes trailing content after the value an error, and the last false keeps
    // comments an error; any exception is caught so parse itself never throws.
    ok = Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                          true, false);
  } catch (...) {
    ok = false;
  }
  // When no message was recorded, for instance after an exception, the error reads "syntax error".
  if (!ok) {
    return unexpected(ParseError{sax.error().empty() ? "syntax error" : sax.error()});
  }
  parsed.duplicate_keys = sax.duplicate();
  return parsed;
}

std::string quote(std::string_view s) {
  std::string out;
  append_escaped(out, s);
  return out;
}

std::string number(double v) {
  if (!std::isfinite(v)) return "null";
  return text::float_text(v);
}

// Called before every key and value. Right after a key it adds nothing, so the value follows ": "
// directly, and at top level it adds nothing either. Inside a container it adds a comma from the
// second item on and, in pretty layout, a newline indented two spaces per open container; the
// second member at depth 1 gets ",\n  ".
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (pretty_) {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
  }
}

void Writer::open(char c) {
  before_value();
  out_ += c;
  has_items_.push_back(false);
}

// Indentation is computed after the pop, so the closing bracket lines up with its opener; an empty
// container gets no line break and stays "[]" or "{}". A container must be open.
void Writer::close(char c) {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && had) {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
  }
  out_ += c;
}

Writer& Writer::begin_object() {
  open('{');
  return *this;
}
Writer& Writer::end_object() {
  close('}');
  return *this;
}
Writer& Writer::begin_array() {
  open('[');
  return *this;
}
Writer& Writer::end_array() {
  close(']');
  return *this;
}
// A key goes through the same before_value as an item, so the comma and indent come before the
// key, and after_key_ keeps them away from its value.
Writer& Writer::key(std::string_view k) {
  before_value();
  append_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}
Writer& Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
  return *this;
}
Writer& Writer::number(double v) {
  before_value();
  out_ += json::number(v);
  return *this;
}
Writer& Writer::integer(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}
// Kept apart from integer so that values above the int64 range print in full.
Writer& Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}
Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

// nlohmann iterates objects in sorted key order, so the input order is lost; floats go through
// number and take float_text's form, and any remaining type, including binary, is written as null.
Writer& Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      begin_object();
      for (const auto& [k, item] : v.items()) {
        key(k);
        value(item);
      }
      return end_object();
    case Value::value_t::array:
      begin_array();
      for (const auto& item : v) value(item);
      return end_array();
    case Value::value_t::string:
      return string(v.get_ref<const std::string&>());
    case Value::value_t::boolean:
      return boolean(v.get<bool>());
    case Value::value_t::number_integer:
      return integer(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return unsigned_integer(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return number(v.get<double>());
    default:
      return null();
  }
}

std::string dump_compact(const Value& v) {
  Writer w;
  w.value(v);
  return w.take();
}

}  // namespace ambervane_base::json
