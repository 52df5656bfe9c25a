// URL checks for the HTTP client: the scheme, the target of a request, and the redacted form that
// is the only form of a URL ever put in an error, a response or a log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "net/error.h"

namespace tessary_net::url {

struct Target {
  std::string scheme;  // lower case
  std::string host;    // as written; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;
  bool operator==(const Target&) const = default;
};

// The scheme in lower case, or BadUrl with the redacted URL.
ambervane_base::Expected<std::string, error::Error> scheme_of(std::string_view url);

// The target of an absolute URL: explicit port, else 80 for http, 443 for https, 0 otherwise.
ambervane_base::Expected<Target, error::Error> parse(std::string_view url);

// Drops the query, the fragment and the user information (and cuts text that is not a URL to
// 100 characters).
std::string redact(std::string_view text);

}  // namespace tessary_net::url
