// Any bytes as a URL (scheme, target, redacted form) and, split at the first NUL, as a base URL
// and a redirect location.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/client.h"
#include "net/url.h"

namespace {

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A redacted text holds no query, no fragment and no user information.
void check_redacted(std::string_view original, std::string_view redacted) {
  if (redacted.find_first_of("?#") != std::string_view::npos) __builtin_trap();
  if (redacted.size() > original.size()) __builtin_trap();
  const auto sep = redacted.find("://");
  if (sep != std::string_view::npos) {
    const std::string_view after = redacted.substr(sep + 3);
    const std::string_view authority = after.substr(0, after.find('/'));
    if (authority.find('@') != std::string_view::npos) __builtin_trap();
  }
  // Redacting twice changes nothing more.
  if (tessary_net::url::redact(redacted) != redacted) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary_net;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  check_redacted(text, url::redact(text));

  const auto scheme = url::scheme_of(text);
  if (scheme) {
    if (scheme->empty()) __builtin_trap();
    for (const char c : *scheme) {
      if (!scheme_char(c)) __builtin_trap();
    }
  } else {
    if (scheme.error().kind != error::Kind::BadUrl) __builtin_trap();
    check_redacted(text, scheme.error().text);
  }

  const auto target = url::parse(text);
  if (target) {
    if (target->host.empty()) __builtin_trap();
    for (const char c : target->scheme) {
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    }
    if (target->port == 0 && (target->scheme == "http" || target->scheme == "https")) {
      // Only an explicit port 0 leaves the default unset.
      if (text.find(":0") == std::string_view::npos) __builtin_trap();
    }
  } else {
    if (target.error().kind != error::Kind::BadUrl) __builtin_trap();
    check_redacted(text, target.error().text);
  }

  const auto nul = text.find('\0');
  if (nul != std::string_view::npos) {
    const std::string_view base = text.substr(0, nul);
    const std::string_view location = text.substr(nul + 1);
    const std::string next = client::resolve_location(base, location);
    // A relative location keeps the base's scheme and ends with the location itself.
    const auto sep = location.find("://");
    bool absolute = false;
    if (sep != std::string_view::npos && sep > 0) {
      absolute = true;
      for (const char c : location.substr(0, sep)) {
        if (!scheme_char(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c)) {
          absolute = false;
        }
      }
    }
    if (absolute) {
      if (next != location) __builtin_trap();
    } else {
      if (!std::string_view(next).ends_with(location)) __builtin_trap();
      const std::string_view base_scheme = base.substr(0, base.find("://"));
      if (!std::string_view(next).starts_with(base_scheme)) __builtin_trap();
    }
  }
  return 0;
}
