// The release manifest: the one JSON document of the release site that names the current
// release of a platform and target (version, file with its size and SHA-256 digest, date, notes).
// Its reader validates every member before it builds the record, and lists every rule a document
// breaks; a member given twice counts with its last value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/json.h"

namespace tessary_update::manifest {

// What this program accepts from a manifest.
struct Build {
  std::string platform = "macos";
  std::string target = "prod";
};

// Release notes, one line of text per element, in English and in Ukrainian.
struct Notes {
  std::vector<std::string> en;
  std::vector<std::string> uk;

  // Every line trimmed of white space at both ends; lines that are then empty dropped.
  Notes cleaned() const;
  bool operator==(const Notes&) const = default;
};

struct Manifest {
  std::uint32_t schema = 1;
  std::string platform;
  std::string target;
  std::string version;  // as given (it parses as a version, blanks around it kept)
  std::string file;     // a plain file name in the site's downloads folder
  std::uint64_t size = 0;
  std::string sha256;    // 64 lower-case hex digits
  std::string released;  // empty when absent
  Notes notes;

  // The manifest in the bytes, or the list of what is wrong with them ("not JSON" when they are
  // not one JSON value). A leading byte-order mark is dropped. The notes come back cleaned.
  static ambervane_base::Expected<Manifest, std::vector<std::string>> read(std::string_view bytes,
                                                                           const Build& build);

  // The object with all nine members (both note lists included).
  ambervane_base::json::Value to_value() const;
  // The same as compact text, keys in ascending order.
  std::string to_text() const;

  bool operator==(const Manifest&) const = default;
};

// Every rule the value breaks, in rule order; empty when it is a valid manifest for the build.
std::vector<std::string> problems(const ambervane_base::json::Value& value, const Build& build);

// One JSON value as the update files and answers hold it: nothing but blanks and line breaks
// after it, and no byte-order mark in front (the JSON parser would skip one by itself).
ambervane_base::Expected<ambervane_base::json::Value, std::string> parse_exact(
    std::string_view text);

// Writes notes as {"en":[...],"uk":[...]}.
void write_notes(ambervane_base::json::Writer& w, const Notes& notes);
ambervane_base::json::Value notes_value(const Notes& notes);

}  // namespace tessary_update::manifest
