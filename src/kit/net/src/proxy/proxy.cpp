/*
 * Reads proxy settings from an Environment or from a system dictionary into ProxySettings, then
 * picks one request's proxy URL from them. In Auto mode, resolve skips loopback hosts. It uses the
 * environment's settings when any proxy variable yields a URL, and falls back to the system source
 * otherwise. Each call reads its sources again.
 */
#include "net/proxy/proxy.h"

#include <cstdlib>

#include "base/text.h"
#include "net/proxy/mac.h"

namespace tessary_net::proxy {

namespace {

// Reports whether any decoded code point trims to nothing, that is, counts as white space. Invalid
// bytes are stepped over one at a time.
bool has_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = 1;
    if (!ambervane_base::text::decode_utf8(s, i, cp, len)) {
      ++i;
      continue;
    }
    if (ambervane_base::text::trim(s.substr(i, len)).empty()) return true;
    i += len;
  }
  return false;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = 1;
    if (!ambervane_base::text::decode_utf8(s, i, cp, len)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> from_pair(const Environment& env, std::string_view upper,
                                     std::string_view lower) {
  for (auto name : {upper, lower}) {
    const auto v = env(name);
    if (!v || ambervane_base::text::trim(*v).empty()) continue;
    if (auto url = parse_proxy_url(*v)) return url;
  }
  return std::nullopt;
}

std::optional<std::int64_t> number(const DictionaryLookup& lookup, std::string_view key) {
  const auto v = lookup(key);
  if (!v) return std::nullopt;
  // A value of the wrong type reads as absent, here and in text_of.
  if (const auto* n = std::get_if<std::int64_t>(&v->v)) return *n;
  return std::nullopt;
}

std::optional<std::string> text_of(const DictionaryLookup& lookup, std::string_view key) {
  const auto v = lookup(key);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&v->v)) return *s;
  return std::nullopt;
}

std::optional<std::string> entry(const DictionaryLookup& lookup, std::string_view prefix,
                                 std::string_view scheme) {
  const std::string p(prefix);
  const auto enabled = number(lookup, p + "Enable");
  const auto host = text_of(lookup, p + "Proxy");
  if (!enabled || *enabled == 0 || !host) return std::nullopt;
  const auto trimmed = ambervane_base::text::trim(*host);
  if (trimmed.empty()) return std::nullopt;
  std::string url = std::string(scheme) + "://" + std::string(trimmed);
  const auto port = number(lookup, p + "Port");
  if (port && *port >= 1) url += ":" + std::to_string(*port);
  return url;
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::string key(name);
    // getenv is called afresh on each lookup. A value that is not valid UTF-8 reads as unset.
    const char* v = std::getenv(key.c_str());
    if (v == nullptr || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::string> parse_proxy_url(std::string_view text) {
  const std::string_view t = ambervane_base::text::trim(text);
  std::string scheme = "http";
  std::string_view rest = t;
  if (const auto sep = t.find("://"); sep != std::string_view::npos) {
    scheme = ambervane_base::text::ascii_lower(t.substr(0, sep));
    rest = t.substr(sep + 3);
  }
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks5" &&
      scheme != "socks5h") {
    return std::nullopt;
  }
  const auto at = rest.rfind('@');
  // Only the part after the last '@' is checked as the host, so any user info before it is
  // allowed.
  const std::string_view host = at == std::string_view::npos ? rest : rest.substr(at + 1);
  if (host.empty() || host.front() == ':' || has_space(host)) return std::nullopt;
  return scheme + "://" + std::string(rest);
}

ProxySettings from_env(const Environment& env) {
  ProxySettings s;
  // A set NO_PROXY wins even when it is empty, and no_proxy is then not read.
  if (const auto v = env("NO_PROXY")) {
    s.bypass = Bypass::parse(*v);
  } else if (const auto lower = env("no_proxy")) {
    s.bypass = Bypass::parse(*lower);
  }
  s.http = from_pair(env, "HTTP_PROXY", "http_proxy");
  s.https = from_pair(env, "HTTPS_PROXY", "https_proxy");
  // The socks entry is never set from the environment.
  s.all = from_pair(env, "ALL_PROXY", "all_proxy");
  return s;
}

ProxySettings from_mac_dictionary(const DictionaryLookup& lookup) {
  ProxySettings s;
  if (const auto v = lookup("ExceptionsList")) {
    if (const auto* list = std::get_if<std::vector<std::string>>(&v->v)) {
      std::string joined;
      for (std::size_t i = 0; i < list->size(); ++i) {
        if (i) joined += ",";
        joined += (*list)[i];
      }
      // The dictionary's exceptions are joined with commas so that they go through the same piece
      // rules as NO_PROXY.
      s.bypass = Bypass::parse(joined);
    }
  }
  if (const auto n = number(lookup, "ExcludeSimpleHostnames"); n && *n != 0) {
    // Set after the parse so that the parse cannot overwrite it.
    s.bypass.simple = true;
  }
  s.http = entry(lookup, "HTTP", "http");
  // The HTTPS entry's URL also gets the http scheme.
  s.https = entry(lookup, "HTTPS", "http");
  s.socks = entry(lookup, "SOCKS", "socks5");
  if (const auto on = number(lookup, "ProxyAutoConfigEnable"); on && *on != 0) {
    if (auto url = text_of(lookup, "ProxyAutoConfigURLString"); url && !url->empty()) {
      // pac and auto_discovery are only recorded; choose does not look at them.
      s.pac = std::move(url);
    }
  }
  if (const auto n = number(lookup, "ProxyAutoDiscoveryEnable"); n && *n != 0) {
    s.auto_discovery = true;
  }
  return s;
}

std::optional<std::string> ProxySettings::choose(std::string_view scheme, std::string_view host,
                                                 std::uint16_t port) const {
  // A loopback host or a bypass match means no proxy.
  if (is_loopback(host) || bypass.matches(host, port)) return std::nullopt;
  const std::optional<std::string>* own = nullptr;
  if (scheme == "http") {
    own = &http;
  } else if (scheme == "https") {
    own = &https;
  } else {
    // Only http and https requests get a proxy; any other scheme goes direct.
    return std::nullopt;
  }
  // The scheme's own entry comes first, then all, then socks. An https request with only ALL_PROXY
  // set gets that URL.
  for (const auto* candidate : {own, &all, &socks}) {
    if (*candidate) return **candidate;
  }
  return std::nullopt;
}

std::optional<std::string> system_proxy_for(std::string_view scheme, std::string_view host,
                                            std::uint16_t port, const SystemSource* source) {
  const SystemSource& src = source ? *source : mac::system();
  const auto lookup = src.copy();
  // With no dictionary, the empty settings choose no proxy.
  if (!lookup) return ProxySettings{}.choose(scheme, host, port);
  return from_mac_dictionary(*lookup).choose(scheme, host, port);
}

std::optional<std::string> resolve(const client::ProxyChoice& choice, std::string_view scheme,
                                   std::string_view host, std::uint16_t port,
                                   const Environment& env, const SystemSource* source) {
  switch (choice.mode) {
    case client::ProxyChoice::Mode::Direct:
      return std::nullopt;
    case client::ProxyChoice::Mode::Explicit:
      // An explicit URL is returned as given, with no parsing, loopback check or exception list.
      return choice.url;
    case client::ProxyChoice::Mode::Auto:
      break;
  }
  if (is_loopback(host)) return std::nullopt;
  const ProxySettings settings = from_env(env);
  // The environment counts only if it produced a proxy URL. NO_PROXY alone does not prevent the
  // fallback, and that fallback applies the dictionary's exceptions rather than NO_PROXY.
  if (!settings.http && !settings.https && !settings.all && !settings.socks) {
    return system_proxy_for(scheme, host, port, source);
  }
  return settings.choose(scheme, host, port);
}

std::optional<std::string> resolve(const client::ProxyChoice& choice, std::string_view scheme,
                                   std::string_view host, std::uint16_t port) {
  return resolve(choice, scheme, host, port, process_environment(), nullptr);
}

}  // namespace tessary_net::proxy
