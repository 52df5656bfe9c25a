/*
 * Checks addresses before handing them to the system opener. check reads the scheme before the
 * first colon and accepts only https with a host part and a non-empty mailto. open adds
 * url_accepted's character test and then calls the opener. open_path reports Missing when stat
 * fails, then system::open_path makes the path absolute and percent-encodes it into a file URL for
 * the opener.
 */
#include "links/links.h"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "links/opener.h"

namespace tessary_links {

namespace {

namespace text = ambervane_base::text;
using ambervane_base::unexpected;

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Steps one code point at a time: any sequence decode_utf8 rejects fails the whole string, and the
// empty string passes.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len;
    if (!text::decode_utf8(s, i, cp, len)) return false;
    i += len;
  }
  return true;
}

// Control characters, the space and every other white-space character, or invalid UTF-8.
bool has_blank_or_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len;
    if (!text::decode_utf8(s, i, cp, len)) return true;
    // C0 controls, DEL and C1 controls are caught by code point, and ICU's white-space test
    // catches the rest, such as the no-break space as well as the plain space.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || u_isUWhiteSpace(static_cast<UChar32>(cp))) {
      return true;
    }
    i += len;
  }
  return false;
}

}  // namespace

std::string Error::text() const {
  switch (kind) {
    case Kind::Malformed:
      return "not a well-formed address";
    case Kind::Scheme:
      return "the scheme " + text::quoted(scheme) + " may not be opened";
    case Kind::Missing:
      return "there is nothing at that path";
    case Kind::Failed:
      return "the system could not open the address";
    case Kind::Unsupported:
      return "opening addresses is not supported on this system";
  }
  // Reached only for a value outside the listed kinds, giving an empty text.
  return {};
}

Expected<void, Error> check(std::string_view address) {
  if (address.empty() || has_blank_or_control(address)) return unexpected(Error::malformed());
  // colon == 0 rejects an empty scheme such as ":x".
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return unexpected(Error::malformed());
  const auto raw = address.substr(0, colon);
  if (!is_ascii_letter(raw.front())) return unexpected(Error::malformed());
  for (char c : raw) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return unexpected(Error::malformed());
    }
  }
  const std::string scheme = text::ascii_lower(raw);
  const auto rest = address.substr(colon + 1);
  if (scheme == "https") {
    if (rest.size() >= 3 && rest.starts_with("//") && rest[2] != '/') return {};
    return unexpected(Error::malformed());
  }
  if (scheme == "mailto") {
    if (!rest.empty()) return {};
    return unexpected(Error::malformed());
  }
  // "file", "data", "javascript", "vbscript", "http" and every other scheme.
  return unexpected(Error::refused(scheme));
}

Expected<void, Error> open(std::string_view address) {
  if (auto r = check(address); !r) return r;
  if (!system::url_accepted(address)) return unexpected(Error::malformed());
  return system::opener().open_url(std::string(address));
}

Expected<void, Error> open_path(std::string_view path) {
  struct stat st;
  // A path with an embedded NUL would be cut short by c_str, so it counts as missing.
  if (path.find('\0') != std::string_view::npos || ::stat(std::string(path).c_str(), &st) != 0) {
    return unexpected(Error::missing());
  }
  return system::open_path(path);
}

namespace system {

bool url_accepted(std::string_view s) {
  if (!valid_utf8(s)) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '"':
      case '<':
      case '>':
      case '\\':
      case '^':
      case '`':
      case '{':
      case '|':
      case '}':
        return false;
      case '%':
        // Each % needs two hex digits after it: for "%4" at the end, i + 2 equals the size and the
        // text fails; otherwise both digits are skipped.
        if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
        i += 2;
        break;
      default:
        break;
    }
  }
  return true;
}

std::string file_url(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Bytes are read as unsigned so that c >> 4 stays within kHex for bytes from 0x80 up; a space,
  // 0x20, becomes "%20".
  for (unsigned char c : absolute_path) {
    if (is_ascii_letter(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

Expected<void, Error> open_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos || !valid_utf8(path)) {
    return unexpected(Error::malformed());
  }
  std::error_code ec;
  // A relative path is resolved against the current directory, and a failure there is reported as
  // Failed.
  const auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return unexpected(Error::failed());
  return opener().open_url(file_url(absolute.string()));
}

}  // namespace system

}  // namespace tessary_links
