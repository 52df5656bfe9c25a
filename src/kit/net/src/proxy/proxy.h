// Which proxy a request goes through: never one for this machine, else the one the conventional
// environment variables name, else the system settings', each with its exception list. Every
// call reads its sources afresh; nothing is cached.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/proxy/choice.h"

namespace tessary_net::proxy {

struct Rule {
  enum class Type { All, Host, Wildcard, Cidr };
  Type type = Type::All;
  std::string name;                   // Host: the name; Wildcard: the pattern
  std::optional<std::uint16_t> port;  // Host
  std::uint32_t address = 0;          // Cidr: a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
  std::uint8_t prefix = 0;            // Cidr
  bool operator==(const Rule&) const = default;
};

struct Bypass {
  std::vector<Rule> rules;
  bool simple = false;  // exclude simple host names (no ".")

  static Bypass parse(std::string_view text);
  bool matches(std::string_view host, std::uint16_t port) const;
  bool operator==(const Bypass&) const = default;
};

// One value of the system settings dictionary.
struct Value {
  std::variant<std::int64_t, std::string, std::vector<std::string>> v;
};

struct ProxySettings {
  Bypass bypass;
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::optional<std::string> all;
  std::optional<std::string> socks;
  std::optional<std::string> pac;
  bool auto_discovery = false;

  std::optional<std::string> choose(std::string_view scheme, std::string_view host,
                                    std::uint16_t port) const;
  bool operator==(const ProxySettings&) const = default;
};

// Environment variables by name; nothing for unset (or not UTF-8).
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment.
Environment process_environment();

// System dictionary keys to values.
using DictionaryLookup = std::function<std::optional<Value>(std::string_view key)>;

bool is_loopback(std::string_view host);
std::optional<std::string> parse_proxy_url(std::string_view text);
ProxySettings from_env(const Environment& env);
ProxySettings from_mac_dictionary(const DictionaryLookup& lookup);

// Where the system settings come from (see proxy/mac.h); null means this system's.
class SystemSource;
std::optional<std::string> system_proxy_for(std::string_view scheme, std::string_view host,
                                            std::uint16_t port,
                                            const SystemSource* source = nullptr);

std::optional<std::string> resolve(const client::ProxyChoice& choice, std::string_view scheme,
                                   std::string_view host, std::uint16_t port);
// The same with the environment and the system settings given.
std::optional<std::string> resolve(const client::ProxyChoice& choice, std::string_view scheme,
                                   std::string_view host, std::uint16_t port,
                                   const Environment& env, const SystemSource* source);

}  // namespace tessary_net::proxy
