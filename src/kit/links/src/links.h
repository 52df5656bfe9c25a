// Opening web addresses in the browser and files in their default application, after a strict
// test of the address: only secure web addresses, mail addresses and nothing else pass; script,
// data and file addresses never do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tessary_links {

using ambervane_base::Expected;

struct Error {
  enum class Kind : std::uint8_t { Malformed, Scheme, Missing, Failed, Unsupported };
  Kind kind = Kind::Malformed;
  std::string scheme;  // Scheme only: the refused scheme, in lower case

  static Error malformed() { return {Kind::Malformed, {}}; }
  static Error refused(std::string scheme) { return {Kind::Scheme, std::move(scheme)}; }
  static Error missing() { return {Kind::Missing, {}}; }
  static Error failed() { return {Kind::Failed, {}}; }
  static Error unsupported() { return {Kind::Unsupported, {}}; }

  // "not a well-formed address", "the scheme \"http\" may not be opened", ...
  std::string text() const;
  bool operator==(const Error&) const = default;
};

// Success when the address may be opened.
Expected<void, Error> check(std::string_view address);

// Checks the address and hands it to the system's opener. Usable from any thread.
Expected<void, Error> open(std::string_view address);

// Opens a file or folder in its default application; Missing when nothing is at the path.
Expected<void, Error> open_path(std::string_view path);

namespace system {
// The system call alone, without the existence test: the path (made absolute) becomes a
// percent-encoded file URL, so no character of it can reach the opener as an option or a word.
Expected<void, Error> open_path(std::string_view path);

// The file URL for an absolute path: "file://" and the path with every byte outside the
// unreserved characters and "/" percent-encoded.
std::string file_url(std::string_view absolute_path);

// Whether the opener accepts the text as a URL: valid UTF-8, no character that a URL may not
// hold literally (" < > \ ^ ` { | }), and every "%" followed by two hexadecimal digits.
bool url_accepted(std::string_view text);
}  // namespace system

}  // namespace tessary_links
