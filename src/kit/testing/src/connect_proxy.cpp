/*
 * Runs a loopback HTTP proxy that answers CONNECT requests and relays bytes between the client and
 * an upstream socket. The constructor binds a free port and starts an accept thread, and that
 * thread starts one serving thread per connection. Every socket in use is listed in open_fds_
 * under mutex_, so stop() can shut them all down and wake the threads blocked on them. stop() then
 * joins them all; the destructor calls it too, and a second call finds nothing left to join or
 * close.
 */
#include "testing/connect_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tessary_testing {

namespace {

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a closed peer give an
// error instead of SIGPIPE.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (w <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// Tries each address the lookup returns and keeps the first that connects. Returns -1 if the
// lookup fails or no address connects.
int connect_to(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      break;
    }
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy(std::optional<std::uint16_t> route_to) : route_to_(route_to) {
  // Ignored for the whole process, so a write to a closed tunnel socket fails instead of killing
  // the test.
  signal(SIGPIPE, SIG_IGN);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is zero after value-initialisation, so the kernel picks a free port; getsockname
  // below reads which one.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, after port_ and listen_fd_ are set, because the thread reads them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  stop();
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard l(mutex_);
  return tunnels_;
}

// The order matters. The acceptor is joined before threads_ is taken, so no new serving thread can
// be added afterwards. Threads are joined outside the lock because serve() takes mutex_ when it
// finishes.
void ConnectProxy::stop() {
  stopping_.store(true);
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard l(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

void ConnectProxy::accept_loop() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout makes the loop recheck stopping_ even when no client connects.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard l(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void ConnectProxy::serve(int fd) {
  std::string head;
  char buf[16384];
  int upstream = -1;
  // Reads until the blank line that ends the request head, or until 64 KiB have arrived without
  // one.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      if (stopping_.load()) break;
      continue;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const auto end = head.find("\r\n\r\n");
  if (end != std::string::npos && head.starts_with("CONNECT ")) {
    // For "CONNECT api.example:443 HTTP/1.1", the target is the text between offset 8 and the next
    // space: "api.example:443".
    const auto sp = head.find(' ', 8);
    const std::string target = head.substr(8, sp - 8);
    {
      std::lock_guard l(mutex_);
      tunnels_.push_back(target);
    }
    const auto colon = target.rfind(':');
    std::string host = target.substr(0, colon);
    // "[::1]:443" splits at the last colon into "[::1]", and the brackets are stripped here to
    // give "::1".
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const auto port = static_cast<std::uint16_t>(std::stoul(target.substr(colon + 1)));
    if (const int status = refuse_.load(); status != 0) {
      send_all(fd, "HTTP/1.1 " + std::to_string(status) + " Refused\r\nContent-Length: 0\r\n\r\n");
    } else {
      // With route_to set, the host and port named are recorded but not used.
      upstream = route_to_ ? connect_to("127.0.0.1", *route_to_) : connect_to(host, port);
      if (upstream < 0) {
        send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      } else if (send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n") &&
                 send_all(upstream, std::string_view(head).substr(end + 4))) {
        {
          std::lock_guard l(mutex_);
          open_fds_.push_back(upstream);
        }
        // Relays in both directions. Either side closing, an error, or a failed send ends the
        // tunnel. The 100 ms poll lets stop() end it too.
        pollfd p[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
        while (!stopping_.load()) {
          if (poll(p, 2, 100) < 0) break;
          bool done = false;
          for (int i = 0; i < 2 && !done; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            done = n <= 0 ||
                   !send_all(p[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
          }
          if (done) break;
        }
      }
    }
  } else if (end != std::string::npos) {
    send_all(fd, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
  }
  // The fds are removed and closed under the lock, so stop()'s shutdown loop never touches an fd
  // this thread has already closed.
  std::lock_guard l(mutex_);
  std::erase(open_fds_, fd);
  ::close(fd);
  if (upstream >= 0) {
    std::erase(open_fds_, upstream);
    ::close(upstream);
  }
}

}  // namespace tessary_testing
