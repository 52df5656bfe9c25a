// A small loopback HTTP proxy that serves CONNECT tunnels, for tests of proxy use. It can send
// every tunnel to one loopback port whatever host was named (so a test can reach a fake service
// under a real-looking name), and can refuse tunnels with a status.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessary_testing {

class ConnectProxy {
 public:
  // route_to: the loopback port every tunnel goes to; none: the host and port named.
  explicit ConnectProxy(std::optional<std::uint16_t> route_to = std::nullopt);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  // Answer every CONNECT with this status (for example 403) instead of opening a tunnel.
  void refuse_with(int status) { refuse_.store(status); }
  // The "host:port" targets of the CONNECT requests received, in order.
  std::vector<std::string> tunnels() const;
  void stop();

 private:
  void accept_loop();
  void serve(int fd);

  std::optional<std::uint16_t> route_to_;
  std::atomic<int> refuse_{0};
  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> tunnels_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tessary_testing
