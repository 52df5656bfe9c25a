// The one HTTP client of the application: HTTPS only unless allowed, one time budget across a
// redirect chain that it follows itself (dropping credentials when the origin changes), a proxy
// chosen per hop, a cap on body size enforced while the body streams in, and every failure
// turned into an error kind.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "net/error.h"
#include "net/proxy/choice.h"
#include "net/proxy/proxy.h"
#include "sync/locked.h"

namespace tessary_net {

// Global set-up of the HTTP library; start-up calls it once on the main thread before any other
// thread starts (later calls do nothing).
void init();

namespace download {
struct Downloaded;
}

namespace client {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Duration = std::chrono::milliseconds;
template <class T>
using Result = ambervane_base::Expected<T, error::Error>;

enum class Verb { Get, Post, Put, Patch, Delete };
std::string_view method_name(Verb verb);

struct Limits {
  std::optional<Duration> total;     // the whole call, redirects included
  std::optional<Duration> per_read;  // waiting for any single read
  std::optional<Duration> response;  // receiving the response head
};

class Transfer;

// The body of a Raw answer, still arriving.
class Body {
 public:
  Body();
  explicit Body(std::unique_ptr<Transfer> transfer);
  Body(Body&&) noexcept;
  Body& operator=(Body&&) noexcept;
  ~Body();
  // Up to out.size() bytes; 0 at the end of the body.
  ambervane_base::Expected<std::size_t, error::IoError> read(std::span<char> out);

 private:
  std::unique_ptr<Transfer> transfer_;
};

struct Raw {
  Headers headers;  // lower-case names
  std::string url;  // redacted
  Body body;
  std::uint16_t status = 0;

  // The first value of the header `name` (lower case).
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  Headers headers;
  std::string url;
  std::string body;
  std::uint16_t status = 0;

  std::optional<std::string> header(std::string_view name) const;
  Result<ambervane_base::json::Value> json() const;
};

// The URL a redirect's location leads to from `base`.
std::string resolve_location(std::string_view base, std::string_view location);

// Reads the whole body, failing with TooLarge as soon as more than `limit` bytes arrived.
Result<std::string> read_limited(Raw& raw, std::uint64_t limit);

// What a client is built with. The defaults are the values of every client of the application.
struct Config {
  std::string user_agent;
  ProxyChoice proxy = ProxyChoice::automatic();
  Duration connect_timeout{10000};
  Duration timeout{20000};
  std::uint64_t limit = 8u * 1024 * 1024;
  std::uint32_t redirects = 5;
  bool allow_http = false;
  bool enabled = true;
  // Trust: the system store, or these files when set (when empty, SSL_CERT_FILE and
  // SSL_CERT_DIR of the environment are used when set).
  std::string ca_file;
  std::string ca_dir;
  // The environment the proxy choice reads; empty means the process environment.
  proxy::Environment env;

  Config();
};

class Client;

struct Request {
  std::optional<std::uint64_t> limit;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::optional<Duration> timeout;
  std::shared_ptr<const Client> client;
  Verb method = Verb::Get;

  Request bearer(std::string_view token) &&;
  Request header(std::string_view name, std::string_view value) &&;
  Result<Response> send() const;
};

class Agent;

class Client : public std::enable_shared_from_this<Client> {
 public:
  static std::shared_ptr<Client> make(Config config = Config());
  explicit Client(Config config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Config& config() const { return config_; }

  Result<Raw> execute(Verb method, std::string_view url, Headers headers,
                      std::optional<std::string> body, Limits limits) const;

  // A request through this client. Its `client` is empty, and `send` gives Disabled, when no
  // shared pointer holds this client.
  Request request(Verb method, std::string url) const;

  Result<Response> post_json(std::string url, const ambervane_base::json::Value& value) const;

  // Streams the URL into `destination` through a ".partial" file beside it. With `most`, a body
  // longer than that many bytes fails with TooLarge before the excess is written.
  Result<download::Downloaded> download_with(
      std::string_view url, const std::filesystem::path& destination,
      const std::atomic<bool>& cancel, const std::function<void(std::uint64_t)>& progress,
      std::optional<std::uint64_t> most = std::nullopt) const;

  // Number of cached agents (one per proxy URL in use).
  std::size_t agent_count() const;

 private:
  Result<std::shared_ptr<Agent>> agent_for(const std::optional<std::string>& proxy) const;

  Config config_;
  mutable tessary_sync::Locked<std::map<std::optional<std::string>, std::shared_ptr<Agent>>>
      agents_;
};

}  // namespace client

}  // namespace tessary_net
