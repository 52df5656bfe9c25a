// Exception lists: parsing "NO_PROXY"-style texts and matching hosts against them.
#include <arpa/inet.h>

#include "base/text.h"
#include "net/proxy/proxy.h"

namespace tessary_net::proxy {

namespace {

std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    const auto t = ambervane_base::text::trim(cur);
    if (!t.empty()) out.push_back(ambervane_base::text::ascii_lower(t));
    cur.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = 1;
    // A byte that is not valid UTF-8 is kept as it is and never acts as a separator.
    if (!ambervane_base::text::decode_utf8(text, i, cp, len)) {
      cur.push_back(text[i]);
      i += 1;
      continue;
    }
    if (cp == ',' || cp == ';' || ambervane_base::text::is_white_space(cp)) {
      flush();
    } else {
      cur.append(text.substr(i, len));
    }
    i += len;
  }
  flush();
  return out;
}

// A decimal number with an optional leading "+", at most `max`.
std::optional<std::uint32_t> decimal(std::string_view s, std::uint32_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Ten digits at most keeps the value well inside 64 bits before it is compared with `max`.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > max) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<Rule> cidr(std::string_view piece) {
  const auto slash = piece.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto prefix = decimal(piece.substr(slash + 1), 32);
  if (!prefix) return std::nullopt;
  std::string_view addr = piece.substr(0, slash);
  std::uint32_t value = 0;
  int parts = 0;
  while (true) {
    const auto dot = addr.find('.');
    const auto octet = decimal(addr.substr(0, dot), 255);
    // An empty or out-of-range octet, or a fifth octet, means the piece is not a Cidr rule.
    if (!octet || parts == 4) return std::nullopt;
    value |= *octet << (24 - 8 * parts);
    ++parts;
    if (dot == std::string_view::npos) break;
    addr.remove_prefix(dot + 1);
  }
  Rule r;
  r.type = Rule::Type::Cidr;
  r.address = value;
  r.prefix = static_cast<std::uint8_t>(*prefix);
  return r;
}

// inet_pton needs a NUL-terminated string, hence the copy. The result is in host byte order, the
// same order as Rule::address.
std::optional<std::uint32_t> ipv4(std::string_view host) {
  if (host.size() > 15) return std::nullopt;
  const std::string copy(host);
  in_addr a{};
  if (inet_pton(AF_INET, copy.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

bool is_ipv6(std::string_view host) {
  const std::string copy(host);
  in6_addr a{};
  return inet_pton(AF_INET6, copy.c_str(), &a) == 1;
}

// Splits the pattern at each '*'. The first part must be a prefix of the host and the last part a
// suffix, and the middle parts must appear in order between them. For example, "*.example.*"
// matches "a.example.org".
bool glob(std::string_view host, std::string_view pattern) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto star = pattern.find('*', start);
    parts.push_back(pattern.substr(start, star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  const std::string_view first = parts.front();
  const std::string_view last = parts.back();
  // This length check keeps the prefix and the suffix from overlapping.
  if (host.size() < first.size() + last.size()) return false;
  if (!host.starts_with(first) || !host.ends_with(last)) return false;
  std::size_t pos = first.size();
  const std::size_t end = host.size() - last.size();
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    // The search is limited to the text before the suffix, so a middle part cannot reuse the
    // suffix's bytes.
    const auto found = host.substr(0, end).find(parts[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + parts[i].size();
  }
  return true;
}

// Turns "[::1]" into "::1" so that IPv6 literals compare and parse like bare addresses.
std::string_view strip_brackets(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return host;
}

}  // namespace

// Each piece is tried in this order: "<local>", "*", CIDR, wildcard, then a plain host with an
// optional port.
Bypass Bypass::parse(std::string_view text) {
  Bypass b;
  for (const std::string& piece : pieces(text)) {
    if (piece == "<local>") {
      b.simple = true;
      continue;
    }
    if (piece == "*") {
      // A default Rule has type All and matches every host.
      b.rules.push_back(Rule{});
      continue;
    }
    if (auto r = cidr(piece)) {
      b.rules.push_back(*r);
      continue;
    }
    Rule r;
    if (piece.find('*') != std::string::npos) {
      r.type = Rule::Type::Wildcard;
      r.name = piece;
      b.rules.push_back(std::move(r));
      continue;
    }
    r.type = Rule::Type::Host;
    std::string_view host = piece;
    const auto colon = piece.find(':');
    // A port is split off only when there is exactly one colon followed only by digits. IPv6
    // literals, which have several colons, therefore stay whole names.
    if (colon != std::string::npos && piece.find(':', colon + 1) == std::string::npos &&
        colon + 1 < piece.size() &&
        piece.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
      host = std::string_view(piece).substr(0, colon);
      std::string_view digits = std::string_view(piece).substr(colon + 1);
      // Leading zeros do not make a number larger ("0443" is 443).
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      if (const auto n = decimal(digits, 65535)) {
        r.port = static_cast<std::uint16_t>(*n);
      }
    }
    while (!host.empty() && host.front() == '.') host.remove_prefix(1);
    // Leading dots were stripped, so ".example.com" and "example.com" give the same rule.
    r.name = std::string(host);
    b.rules.push_back(std::move(r));
  }
  return b;
}

bool Bypass::matches(std::string_view raw_host, std::uint16_t port) const {
  const std::string host = ambervane_base::text::ascii_lower(strip_brackets(raw_host));
  // Matches a simple name such as "intranet", but not a dotted name or an IP literal such as
  // "::1".
  if (simple && host.find('.') == std::string::npos && !ipv4(host) && !is_ipv6(host)) return true;
  for (const Rule& r : rules) {
    switch (r.type) {
      case Rule::Type::All:
        return true;
      case Rule::Type::Host: {
        if (r.port && *r.port != port) break;
        if (host == r.name) return true;
        // A suffix counts only at a label boundary. With the name "example.com", "api.example.com"
        // matches and "badexample.com" does not.
        if (host.size() > r.name.size() && host.ends_with(r.name) &&
            host[host.size() - r.name.size() - 1] == '.') {
          return true;
        }
        break;
      }
      case Rule::Type::Wildcard:
        if (glob(host, r.name)) return true;
        break;
      case Rule::Type::Cidr: {
        const auto a = ipv4(host);
        if (!a) break;
        if (r.prefix == 0) return true;
        // The separate branch for prefixes of 32 or more avoids shifting by 32. For prefix 8, the
        // mask is ~(0xFFFFFFFF >> 8) = 0xFF000000.
        const std::uint32_t mask = r.prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> r.prefix);
        if ((*a & mask) == (r.address & mask)) return true;
        break;
      }
    }
  }
  return false;
}

// Covers "localhost" and its subdomains, any 127.x.x.x address, and "::1", with brackets and case
// ignored.
bool is_loopback(std::string_view raw_host) {
  const std::string host = ambervane_base::text::ascii_lower(strip_brackets(raw_host));
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (const auto a = ipv4(host)) return (*a >> 24) == 127;
  return host == "::1";
}

}  // namespace tessary_net::proxy
