// Any bytes as the proxy variables of the environment and a request's target: lines give the
// scheme, the host, the port, NO_PROXY (or no_proxy), and the HTTP, HTTPS and ALL proxies (upper
// or lower case names, chosen by the first byte).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "net/proxy/mac.h"
#include "net/proxy/proxy.h"

namespace {

// No system settings: only the environment decides.
class NoSystem : public tessary_net::proxy::SystemSource {
 public:
  std::optional<tessary_net::proxy::DictionaryLookup> copy() const override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary_net;
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::array<std::string, 7> part;
  for (auto& p : part) {
    const auto lf = rest.find('\n');
    p = std::string(rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
  }
  const std::string& scheme = part[0];
  const std::string& host = part[1];
  const std::uint16_t port =
      static_cast<std::uint16_t>(std::strtoul(part[2].c_str(), nullptr, 10) & 0xffff);

  // Every accepted proxy URL reads back as itself.
  for (std::size_t i = 3; i < part.size(); ++i) {
    if (const auto url = proxy::parse_proxy_url(part[i])) {
      if (proxy::parse_proxy_url(*url) != url) __builtin_trap();
    }
  }

  const bool lower = flags & 1;
  std::map<std::string, std::string> vars;
  vars[lower ? "no_proxy" : "NO_PROXY"] = part[3];
  vars[lower ? "http_proxy" : "HTTP_PROXY"] = part[4];
  vars[lower ? "https_proxy" : "HTTPS_PROXY"] = part[5];
  vars[(flags & 2) ? "all_proxy" : "ALL_PROXY"] = part[6];
  const proxy::Environment env = [&vars](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };

  const proxy::ProxySettings settings = proxy::from_env(env);
  (void)settings.bypass.matches(host, port);
  const NoSystem none;
  const auto chosen =
      proxy::resolve(client::ProxyChoice::automatic(), scheme, host, port, env, &none);
  if (chosen) {
    // Only a proxy the environment named, never one for this machine or an excepted host.
    if (chosen != settings.http && chosen != settings.https && chosen != settings.all) {
      __builtin_trap();
    }
    if (proxy::is_loopback(host) || settings.bypass.matches(host, port)) __builtin_trap();
    if (scheme != "http" && scheme != "https") __builtin_trap();
    if (!proxy::parse_proxy_url(*chosen)) __builtin_trap();
  }
  if (proxy::resolve(client::ProxyChoice::direct(), scheme, host, port, env, &none)) {
    __builtin_trap();
  }
  // A bypass of every host leaves every request direct.
  vars[lower ? "no_proxy" : "NO_PROXY"] = "*";
  if (proxy::resolve(client::ProxyChoice::automatic(), scheme, host, port, env, &none)) {
    __builtin_trap();
  }
  return 0;
}
