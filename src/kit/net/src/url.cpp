/*
 * Checks and takes apart URLs for the HTTP client. scheme_of reads the scheme by hand, up to the
 * first colon. parse hands the whole URL to the library's URL parser with any scheme allowed, then
 * reads back the scheme, host and port. redact cuts a URL down by plain text search without the
 * parser, so it also works on text that failed to parse, and every failure of scheme_of and parse
 * carries only that redacted form.
 */
#include "net/url.h"

#include <curl/curl.h>

#include <memory>

namespace tessary_net::url {

namespace {

// The characters a scheme may hold; any other byte before the first colon makes scheme_of fail.
bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Deleters so the parser handle and the strings it hands out are released with the library's own
// free functions.
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct CharsFree {
  void operator()(char* p) const { curl_free(p); }
};

// One part of a parsed URL, or null when the library has none for it (no explicit port, for
// example) or the call fails.
std::unique_ptr<char, CharsFree> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK) return nullptr;
  return std::unique_ptr<char, CharsFree>(out);
}

// Byte length of the first `count` UTF-8 characters of s (invalid bytes count as one each).
std::size_t prefix_chars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < s.size(); ++n) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte sets the expected length, but a sequence cut short by a non-continuation byte
    // or by the end advances by fewer bytes, so i never passes s.size().
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    std::size_t j = 1;
    while (j < len && i + j < s.size() && (static_cast<unsigned char>(s[i + j]) & 0xC0) == 0x80)
      ++j;
    i += j;
  }
  return i;
}

}  // namespace

ambervane_base::Expected<std::string, error::Error> scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return ambervane_base::unexpected(error::Error::bad_url(redact(url)));
  }
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_scheme_char(c)) return ambervane_base::unexpected(error::Error::bad_url(redact(url)));
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return scheme;
}

ambervane_base::Expected<Target, error::Error> parse(std::string_view url) {
  auto bad = [&] { return ambervane_base::unexpected(error::Error::bad_url(redact(url))); };
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return bad();
  const std::string copy(url);
  // An embedded NUL would end the C string early and let the library see only a prefix, so it is
  // refused first.
  if (copy.find('\0') != std::string::npos) return bad();
  if (curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return bad();
  }
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  // An empty host is refused as well as a missing one.
  if (!scheme || !host || *host.get() == '\0') return bad();
  Target t;
  for (const char* p = scheme.get(); *p; ++p) {
    t.scheme.push_back(*p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p);
  }
  t.host = host.get();
  if (auto port = part(u.get(), CURLUPART_PORT)) {
    const unsigned long n = std::strtoul(port.get(), nullptr, 10);
    // The range test keeps the cast to 16 bits from wrapping a larger number.
    if (n > 65535) return bad();
    t.port = static_cast<std::uint16_t>(n);
  } else if (t.scheme == "http") {
    t.port = 80;
  } else if (t.scheme == "https") {
    t.port = 443;
  }
  return t;
}

std::string redact(std::string_view text) {
  const auto cut = text.find_first_of("?#");
  const std::string_view rest = text.substr(0, cut);
  const auto sep = rest.find("://");
  if (sep == std::string_view::npos) return std::string(rest.substr(0, prefix_chars(rest, 100)));
  const std::string_view scheme = rest.substr(0, sep);
  const std::string_view after = rest.substr(sep + 3);
  const auto slash = after.find('/');
  const std::string_view authority = after.substr(0, slash);
  const std::string_view path =
      slash == std::string_view::npos ? std::string_view{} : after.substr(slash + 1);
  const auto at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string out;
  out.reserve(rest.size());
  out.append(scheme).append("://").append(host);
  if (!path.empty()) out.append("/").append(path);
  return out;
}

}  // namespace tessary_net::url
