// A loopback HTTP(S) server for tests: each request is answered by a handler with a scripted
// reply (status, headers, body, gzip, chunking, stalls, trickled bytes, a connection cut in the
// middle of the body). HTTPS uses throw-away certificates (pki.h). The server runs on its own
// threads and stops when destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/pki.h"

namespace tessary_testing {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Millis = std::chrono::milliseconds;

// One request as the server received it.
struct Received {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;     // names as sent
  std::string body;
  // The first value of a header, the name compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  bool gzip = false;     // compress the body and say so in "Content-Encoding"
  bool chunked = false;  // "Transfer-Encoding: chunked" instead of "Content-Length"
  std::optional<std::uint64_t> content_length;  // announce this length instead of the true one
  Millis head_delay{0};                         // wait before sending anything
  std::optional<std::size_t> stall_after;       // after this many body bytes, wait `stall`
  Millis stall{0};
  std::optional<std::size_t> cut_after;  // after this many body bytes, drop the connection
  std::size_t trickle = 0;               // send the body this many bytes at a time...
  Millis trickle_every{0};               // ...with this pause between the pieces
  bool close = false;                    // close the connection after this reply

  static Reply text(int status, std::string body);
  static Reply redirect(int status, std::string location);
};

using Handler = std::function<Reply(const Received&)>;

struct ServerOptions {
  bool tls = true;
  // The certificates; a fresh default set when empty.
  std::shared_ptr<const Pki> pki;
};

class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://localhost:<port>" (or "http://...").
  std::string origin() const;
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  // The authority's certificate file to trust (empty for plain HTTP).
  std::string ca_file() const;
  const std::shared_ptr<const Pki>& pki() const { return pki_; }

  std::vector<Received> received() const;
  std::size_t connections() const;
  void stop();

 private:
  struct Conn;
  void accept_loop();
  void serve(int fd);
  bool sleep_for(Millis d);  // false when stopping

  Handler handler_;
  bool tls_;
  std::shared_ptr<const Pki> pki_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Received> received_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::size_t accepted_ = 0;
  std::thread acceptor_;
};

// gzip of the bytes (for building expected bodies in tests).
std::string gzip(std::string_view bytes);

}  // namespace tessary_testing
