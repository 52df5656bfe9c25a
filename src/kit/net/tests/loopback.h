// Shared set-up of the client tests: a client that trusts a loopback server's throw-away
// authority and reads its proxy variables from a table instead of the process environment.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "net/client.h"
#include "testing/closed_port.h"
#include "testing/server.h"

namespace tessary_net::testing {

inline proxy::Environment table_env(std::map<std::string, std::string> vars = {}) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

inline client::Config config_for(const tessary_testing::Server& server,
                                 std::map<std::string, std::string> env = {}) {
  client::Config c;
  c.ca_file = server.ca_file();
  c.env = table_env(std::move(env));
  return c;
}

inline std::shared_ptr<client::Client> client_for(const tessary_testing::Server& server,
                                                  std::map<std::string, std::string> env = {}) {
  return client::Client::make(config_for(server, std::move(env)));
}

using tessary_testing::closed_port;

}  // namespace tessary_net::testing
