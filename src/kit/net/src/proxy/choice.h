// How a client chooses its proxy.
#pragma once

#include <string>
#include <variant>

namespace tessary_net::client {

struct ProxyChoice {
  enum class Mode { Auto, Direct, Explicit };
  Mode mode = Mode::Auto;
  std::string url;  // Explicit only

  static ProxyChoice automatic() { return {Mode::Auto, {}}; }
  static ProxyChoice direct() { return {Mode::Direct, {}}; }
  static ProxyChoice explicit_url(std::string u) { return {Mode::Explicit, std::move(u)}; }
  bool operator==(const ProxyChoice&) const = default;
};

}  // namespace tessary_net::client
