// A stand-in for the Claude service in tests: a loopback HTTPS server behind a CONNECT proxy
// that sends every tunnel to it, with a throw-away authority whose server certificate names the
// service's hosts. A client finds it as it would a user's proxy (HTTPS_PROXY) and trusts it
// through SSL_CERT_FILE; see environment(). Answers are scripted per path as sequences; every
// request is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/connect_proxy.h"
#include "testing/server.h"

namespace tessary_testing {

// One request as the fake service received it.
struct Seen {
  std::string method;
  std::string host;    // from the Host header, without a port
  std::string path;    // the target without its query
  std::string target;  // path and query as sent
  Headers headers;
  std::string body;
  // The first value of a header, the name compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // "GET api.example/api/oauth/usage": method, host and path.
  std::string line() const;
};

class FakeClaude {
 public:
  struct Hosts {
    std::string api;
    std::string signin;
    std::string token;
    // The hosts this program was built to reach.
    static Hosts of_this_build();
  };

  explicit FakeClaude(Hosts hosts = Hosts::of_this_build());
  ~FakeClaude();
  FakeClaude(const FakeClaude&) = delete;
  FakeClaude& operator=(const FakeClaude&) = delete;

  // The answers to requests for `path` (on any of the hosts), in order; the last one repeats.
  // A path without answers gets 404.
  void answer(std::string path, std::vector<Reply> replies);
  // Every tunnel is refused with this status (for example 403) instead of reaching the server.
  void refuse_tunnels(int status) { proxy_->refuse_with(status); }

  std::vector<Seen> requests() const;
  std::vector<std::string> lines() const;
  // Waits until at least `count` requests arrived; false when `timeout` passed first.
  bool wait_for(std::size_t count, Millis timeout) const;
  void forget();

  const Hosts& hosts() const { return hosts_; }
  std::uint16_t port() const { return proxy_->port(); }
  std::string proxy_url() const { return proxy_->url(); }
  std::string ca_file() const { return server_->ca_file(); }
  // HTTPS_PROXY and SSL_CERT_FILE, as a client's environment would hold them.
  std::map<std::string, std::string> environment() const;

 private:
  Reply reply_to(const Received& request);

  Hosts hosts_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::string, std::vector<Reply>, std::less<>> script_;
  std::map<std::string, std::size_t, std::less<>> used_;
  std::vector<Seen> seen_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<ConnectProxy> proxy_;
};

// A usage answer with the two windows' utilisation and reset times (RFC 3339 texts).
std::string usage_answer(double session, double week,
                         std::string_view session_resets = "2026-01-01T05:00:00+00:00",
                         std::string_view week_resets = "2026-01-07T00:00:00+00:00");
// A token answer with these tokens and a lifetime in seconds.
std::string token_answer(std::string_view access, std::string_view refresh, long expires_in);
// A profile answer naming a plan tier.
std::string profile_answer(std::string_view tier);

}  // namespace tessary_testing
