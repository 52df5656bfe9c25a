/*
 * Reads a release manifest from bytes, checks each member against the build's rules, and builds
 * the record only when no rule is broken. Manifest::read drops one byte-order mark, parses through
 * parse_exact, collects every problem with problems, then copies the members those checks have
 * already vetted. The write side turns a manifest back into a JSON object or compact text with
 * every member present.
 */
#include "update/manifest.h"

#include <optional>

#include "base/text.h"
#include "update/version.h"

namespace tessary_update::manifest {

namespace json = ambervane_base::json;
using ambervane_base::Expected;
using ambervane_base::unexpected;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Returns null when the key is absent, so each check below treats an absent member like one of the
// wrong kind.
const json::Value* member(const json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Either integer kind of JSON number may hold the 1; a floating 1.0 is neither and fails.
bool is_integer_one(const json::Value* v) {
  if (v == nullptr) return false;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() == 1;
  if (v->is_number_integer()) return v->get<std::int64_t>() == 1;
  return false;
}

bool is_string_equal(const json::Value* v, std::string_view expected) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == expected;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The first character must be a letter or digit, so ".hidden" or "-x" fail, and the rest may add
// only '-', '.' and '_', so no path separator can appear. Any ".." is refused: "app..dmg" fails
// while "app-1.2.dmg" passes.
bool is_plain_file_name(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return false;
  const std::string& s = v->get_ref<const std::string&>();
  if (s.empty() || !is_ascii_alnum(s.front())) return false;
  for (const char c : s) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return s.find("..") == std::string::npos;
}

bool is_positive_u64(const json::Value* v) {
  // Only an unsigned JSON number counts, so 0 and negative values both fail.
  return v != nullptr && v->is_number_unsigned() && v->get<std::uint64_t>() != 0;
}

bool is_sha256(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return false;
  const std::string& s = v->get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (const char c : s) {
    // Upper-case hex digits are refused, so a stored digest is always lower-case.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_string_list(const json::Value& v) {
  if (!v.is_array()) return false;
  for (const auto& item : v) {
    if (!item.is_string()) return false;
  }
  return true;
}

// The kind of a value in the reader's type messages.
std::string_view kind_of(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  // Floating point is tested before the general number test, since a floating value is a number
  // too.
  if (v.is_number_float()) return "floating point";
  if (v.is_number()) return "integer";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

std::vector<std::string> string_list(const json::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // Items that are not strings are skipped; in read, problems has already refused such lists.
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// For example {"  Fixed crash ", "   "} becomes {"Fixed crash"}.
std::vector<std::string> cleaned_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    const std::string_view t = ambervane_base::text::trim(line);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

}  // namespace

Expected<json::Value, std::string> parse_exact(std::string_view text) {
  if (text.starts_with(kBom)) return unexpected(std::string("byte-order mark"));
  auto parsed = json::parse(text);
  if (!parsed) return unexpected(std::move(parsed).error().message);
  return std::move(parsed).value().value;
}

Notes Notes::cleaned() const {
  return Notes{cleaned_lines(en), cleaned_lines(uk)};
}

std::vector<std::string> problems(const json::Value& value, const Build& build) {
  // A non-object stops at once with a single problem, since no member can be looked up in it.
  if (!value.is_object()) return {"not a JSON object"};
  std::vector<std::string> out;
  // Each rule is checked on its own and appended, so one document can be reported with several
  // problems at once.
  if (!is_integer_one(member(value, "schema"))) out.emplace_back("schema is not 1");
  if (!is_string_equal(member(value, "platform"), build.platform)) {
    out.push_back("platform is not " + build.platform);
  }
  if (!is_string_equal(member(value, "target"), build.target)) {
    out.push_back("built for another target than " + build.target);
  }
  const json::Value* version = member(value, "version");
  // The version must be a string that parses; the text itself is later kept unchanged in the
  // manifest.
  if (version == nullptr || !version->is_string() ||
      !version::Version::parse(version->get_ref<const std::string&>())) {
    out.emplace_back("version does not parse");
  }
  if (!is_plain_file_name(member(value, "file"))) {
    out.emplace_back("file is not a plain file name");
  }
  if (!is_positive_u64(member(value, "size"))) {
    out.emplace_back("size is not a positive integer");
  }
  if (!is_sha256(member(value, "sha256"))) {
    out.emplace_back("sha256 is not 64 lowercase hex digits");
  }
  const json::Value* notes = member(value, "notes");
  // Each language list is optional; only a present list holding a non-string fails.
  if (notes != nullptr && notes->is_object()) {
    for (const std::string_view lang : {"en", "uk"}) {
      const json::Value* list = member(*notes, lang);
      if (list != nullptr && !is_string_list(*list)) {
        out.push_back("notes." + std::string(lang) + " is not a list of strings");
      }
    }
  }
  // An absent notes member is allowed; one of any other kind than an object is a problem.
  if (notes != nullptr && !notes->is_object()) out.emplace_back("notes is not an object");
  return out;
}

Expected<Manifest, std::vector<std::string>> Manifest::read(std::string_view bytes,
                                                            const Build& build) {
  // One leading byte-order mark is dropped here, so parse_exact refuses only a second one.
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  const auto value = parse_exact(bytes);
  // The parser's own message is replaced by the single "not JSON".
  if (!value) return unexpected(std::vector<std::string>{"not JSON"});
  if (auto found = problems(*value, build); !found.empty()) return unexpected(std::move(found));

  const json::Value& v = *value;
  Manifest m;
  // Validated above: schema is 1, the texts are strings, size is a positive integer.
  m.schema = 1;
  m.platform = v.at("platform").get<std::string>();
  m.target = v.at("target").get<std::string>();
  m.version = v.at("version").get<std::string>();
  m.file = v.at("file").get<std::string>();
  m.size = v.at("size").get<std::uint64_t>();
  m.sha256 = v.at("sha256").get<std::string>();
  // released is not covered by problems: its type is checked only here, giving a message such as
  // "invalid type: integer, expected a string".
  if (const json::Value* released = member(v, "released"); released != nullptr) {
    if (!released->is_string()) {
      return unexpected(std::vector<std::string>{
          "invalid type: " + std::string(kind_of(*released)) + ", expected a string"});
    }
    m.released = released->get<std::string>();
  }
  if (const json::Value* notes = member(v, "notes"); notes != nullptr) {
    // The lists are already known to be strings or absent; a missing language gives an empty list.
    m.notes.en = string_list(member(*notes, "en"));
    m.notes.uk = string_list(member(*notes, "uk"));
  }
  // Cleaning after reading means padded or blank lines in the document never reach the record.
  m.notes = m.notes.cleaned();
  return m;
}

json::Value notes_value(const Notes& notes) {
  json::Value out = json::Value::object();
  out["en"] = notes.en;
  out["uk"] = notes.uk;
  return out;
}

void write_notes(json::Writer& w, const Notes& notes) {
  w.begin_object().key("en").begin_array();
  // English first, then Ukrainian, the same key order as notes_value.
  for (const auto& line : notes.en) w.string(line);
  w.end_array().key("uk").begin_array();
  for (const auto& line : notes.uk) w.string(line);
  w.end_array().end_object();
}

json::Value Manifest::to_value() const {
  // Every member is written, released as empty text when absent and both note lists even when
  // empty.
  json::Value out = json::Value::object();
  out["file"] = file;
  out["notes"] = notes_value(notes);
  out["platform"] = platform;
  out["released"] = released;
  // schema goes out as an unsigned number, a kind is_integer_one accepts when the text is read
  // again.
  out["schema"] = static_cast<std::uint64_t>(schema);
  out["sha256"] = sha256;
  out["size"] = size;
  out["target"] = target;
  out["version"] = version;
  return out;
}

std::string Manifest::to_text() const {
  return json::dump_compact(to_value());
}

}  // namespace tessary_update::manifest
