/*
 * Runs a loopback HTTP/1.1 server, plain or TLS, whose answers follow the scripted `Reply` a test
 * handler returns. The constructor builds the TLS context when asked, binds a free loopback port
 * and starts the acceptor thread, which starts one serving thread per accepted socket and records
 * the socket in `open_fds_`. Each serving thread reads requests through `Conn`, stores them in
 * `received_` under `mutex_`, and writes the head and body with the reply's delays, stalls,
 * trickling and cuts, all sleeping through `sleep_for`. `stop()` sets `stopping_`, shuts the
 * sockets, wakes every sleeper, then joins the acceptor before the connection threads, so
 * `threads_` no longer grows once it is taken.
 */
#include "testing/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "testing/slowdown.h"

namespace tessary_testing {

namespace {

// ASCII case-insensitive equality; the cast to unsigned char keeps `tolower` defined for bytes
// above 127, and different sizes give false without comparing any byte.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Reason phrase for the status line; a status not listed gets "Status", so 418 is written as
// "HTTP/1.1 418 Status".
std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

int listen_loopback(std::uint16_t& port) {
  // The test process must survive writes to connections the client already closed.
  signal(SIGPIPE, SIG_IGN);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof a;
  // The kernel's chosen port is only known after bind, so it is read back here.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// Linear scan that returns the first match, so a repeated header's later values are never
// returned.
std::optional<std::string> Received::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequal(n, name)) return v;
  }
  return std::nullopt;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Leaves the body empty, so `serve` announces "Content-Length: 0".
Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::string gzip(std::string_view bytes) {
  z_stream z{};
  // A window of 15 + 16 makes zlib write a gzip header and trailer instead of the zlib wrapper; a
  // failed init returns an empty string.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  // `deflateBound` plus slack lets the single `Z_FINISH` call below finish in one pass; the string
  // is then cut to `total_out`.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One accepted connection, plain or TLS.
struct Server::Conn {
  // The socket belongs to `serve`, which closes it; the destructor frees only the TLS session.
  int fd = -1;
  SSL* ssl = nullptr;
  // Bytes already read past the current request, kept for the next request on the same connection.
  std::string buffered;

  ~Conn() {
    if (ssl) SSL_free(ssl);
  }
  // Returns a positive count or -1; end of stream, an error and a receive timeout all give -1. TLS
  // reads are capped at 1 MiB because `SSL_read` takes an int.
  long read_some(char* buf, std::size_t n) {
    if (ssl) {
      const int r = SSL_read(ssl, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
      return r > 0 ? r : -1;
    }
    const ssize_t r = ::recv(fd, buf, n, 0);
    return r > 0 ? static_cast<long>(r) : -1;
  }
  // Repeats until every byte is written, since a send may take only part; `MSG_NOSIGNAL` keeps a
  // closed peer from raising SIGPIPE, and any write of zero or less returns false.
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      long w = 0;
      if (ssl) {
        w = SSL_write(ssl, data.data(),
                      static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      } else {
        w = static_cast<long>(::send(fd, data.data(), data.size(), MSG_NOSIGNAL));
      }
      if (w <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }
  // Reads one request; false at the end of the connection.
  bool read_request(Received& out) {
    std::size_t end;
    char buf[16384];
    // Reads until the blank line ending the head; more than 1 MiB without it ends the connection.
    while ((end = buffered.find("\r\n\r\n")) == std::string::npos) {
      if (buffered.size() > (1 << 20)) return false;
      const long n = read_some(buf, sizeof buf);
      if (n <= 0) return false;
      buffered.append(buf, static_cast<std::size_t>(n));
    }
    // For "GET /a?b HTTP/1.1", sp1 is 3 and sp2 is 8, so method is "GET" and target "/a?b"; the
    // version is not kept.
    std::string_view head(buffered.data(), end);
    const auto line_end = head.find("\r\n");
    const std::string_view first = head.substr(0, line_end);
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
    out.method = std::string(first.substr(0, sp1));
    out.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    // Header lines without a colon are skipped; only leading spaces and tabs are trimmed from a
    // value, trailing ones stay.
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
      const auto e = rest.find("\r\n");
      const std::string_view line = rest.substr(0, e);
      const auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
      }
      if (e == std::string_view::npos) break;
      rest.remove_prefix(e + 2);
    }
    // Drops the head and its four-byte "\r\n\r\n" terminator, leaving any body bytes at the front
    // of `buffered`.
    buffered.erase(0, end + 4);
    std::size_t length = 0;
    // Body length comes from Content-Length, name matched in any case; with no such header the
    // body is empty.
    if (auto cl = out.header("content-length")) length = std::strtoull(cl->c_str(), nullptr, 10);
    while (buffered.size() < length) {
      const long n = read_some(buf, sizeof buf);
      if (n <= 0) return false;
      buffered.append(buf, static_cast<std::size_t>(n));
    }
    // Bytes past the body stay in `buffered` as the start of the next request.
    out.body = buffered.substr(0, length);
    buffered.erase(0, length);
    return true;
  }
};

Server::Server(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), tls_(options.tls), pki_(std::move(options.pki)) {
  if (tls_) {
    // No certificates given, so a fresh default set is made and later returned by `pki()` and
    // `ca_file()`.
    if (!pki_) pki_ = std::make_shared<const Pki>();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || !pki_->use_in(ctx)) throw std::runtime_error("server TLS context");
    // Refuses client handshakes below TLS 1.2.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    ctx_ = ctx;
  }
  listen_fd_ = listen_loopback(port_);
  // Started last, after `listen_fd_` and `port_` are set, since the thread reads both; the
  // destructor's `stop()` joins it.
  acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
  stop();
  // Freed only after `stop()` has joined every connection thread, the only users of the context.
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string Server::origin() const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_);
}

std::string Server::ca_file() const {
  return pki_ ? pki_->ca_file() : std::string();
}

// Returns a copy taken under the lock, so a test can read it while connections are still served.
std::vector<Received> Server::received() const {
  std::lock_guard l(mutex_);
  return received_;
}

std::size_t Server::connections() const {
  std::lock_guard l(mutex_);
  // Counts every connection accepted since the start; it never goes down when one closes.
  return accepted_;
}

void Server::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard l(mutex_);
    // A second call returns here once the first has joined the acceptor.
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
    // Shutting the sockets makes blocked reads in `serve` return, so the joins below finish.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // Wakes the acceptor's poll at once.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  }
  // Wakes every `sleep_for`, which then returns false and ends its connection.
  wake_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard l(mutex_);
    // Swapped out under the lock but joined without it, because each `serve` takes `mutex_` at its
    // end.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  // Closed only after the acceptor is joined, so its poll and accept never use a closed
  // descriptor.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

bool Server::sleep_for(Millis d) {
  std::unique_lock l(mutex_);
  // `wait_for` with a predicate returns the predicate, so this is true when the full time passed
  // and false as soon as stopping is set.
  return !wake_.wait_for(l, d, [this] { return stopping_; });
}

void Server::accept_loop() {
  while (true) {
    {
      std::lock_guard l(mutex_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms poll timeout bounds how long the loop takes to see `stopping_`.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The patience for a client's next bytes, stretched on a slow machine.
    const auto patience = scaled(std::chrono::seconds(10));
    // `scaled` keeps seconds, so the count is whole seconds: a factor of 2.5 gives 25 s. When it
    // runs out, a read returns -1 and the connection ends.
    timeval tv{static_cast<time_t>(patience.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Heads and bodies go out in separate writes; do not let them wait for acknowledgements.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The lock is held from the stop check through registering the thread, so `stop()` either sees
    // this socket and thread or this accept closes the socket and returns.
    std::lock_guard l(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void Server::serve(int fd) {
  {
    // `Conn` lives in this block so its TLS session is freed before the socket is shut and closed
    // below.
    Conn c;
    c.fd = fd;
    bool ok = true;
    if (tls_) {
      c.ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
      SSL_set_fd(c.ssl, fd);
      ok = SSL_accept(c.ssl) == 1;
      // A failed handshake leaves errors in the thread's OpenSSL queue; they are cleared and the
      // connection ends without reading.
      if (!ok) ERR_clear_error();
    }
    while (ok) {
      Received req;
      if (!c.read_request(req)) break;
      {
        std::lock_guard l(mutex_);
        // Recorded before the handler runs, so a test sees the request even while its reply is
        // delayed or stalled.
        received_.push_back(req);
      }
      Reply reply = handler_(req);
      // With gzip on, lengths, trickle pieces, stall and cut offsets all count compressed bytes.
      std::string body = reply.gzip ? gzip(reply.body) : reply.body;
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                         std::string(reason(reply.status)) + "\r\n";
      for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
      if (reply.gzip) head += "Content-Encoding: gzip\r\n";
      if (reply.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
      } else {
        // `content_length` changes only the announced number; the whole body is still sent, so
        // announcing 10 for a 4-byte body leaves the client waiting for 6 more.
        head += "Content-Length: " + std::to_string(reply.content_length.value_or(body.size())) +
                "\r\n";
      }
      // Also closes when the client's Connection header is exactly "close", compared with case.
      const bool close = reply.close || req.header("connection") == std::string("close");
      if (close) head += "Connection: close\r\n";
      head += "\r\n";
      // A stop during the head delay ends the connection before anything is written.
      if (reply.head_delay.count() > 0 && !sleep_for(reply.head_delay)) break;
      if (!c.write_all(head)) break;
      std::size_t pos = 0;
      bool stalled = false;
      // A cut at 0 sends the head and no body bytes.
      bool cut = reply.cut_after && *reply.cut_after == 0;
      while (!cut && pos < body.size() && ok) {
        // A piece is the trickle size or the rest, shortened to land exactly on `stall_after` and
        // never pass `cut_after`: a 10-byte body with trickle 4 and stall_after 6 goes out as 4,
        // 2, stall, 4.
        std::size_t piece = reply.trickle > 0 ? reply.trickle : body.size() - pos;
        piece = std::min(piece, body.size() - pos);
        if (reply.stall_after && !stalled && pos < *reply.stall_after) {
          piece = std::min(piece, *reply.stall_after - pos);
        }
        if (reply.cut_after) piece = std::min(piece, *reply.cut_after - pos);
        const std::string_view bytes(body.data() + pos, piece);
        if (reply.chunked) {
          char size[32];
          // Chunk sizes are hex, so a 26-byte piece is framed as "1a\r\n".
          std::snprintf(size, sizeof size, "%zx\r\n", piece);
          ok = c.write_all(size) && c.write_all(bytes) && c.write_all("\r\n");
        } else {
          ok = c.write_all(bytes);
        }
        pos += piece;
        if (reply.cut_after && pos >= *reply.cut_after) cut = true;
        // Stalls once, when the position lands exactly on `stall_after`; a `stall_after` at or
        // beyond the body size never stalls.
        if (ok && !cut && reply.stall_after && !stalled && pos == *reply.stall_after) {
          stalled = true;
          ok = sleep_for(reply.stall);
        }
        // Pauses only between pieces, not after the last one.
        if (ok && !cut && reply.trickle > 0 && pos < body.size())
          ok = sleep_for(reply.trickle_every);
      }
      // A cut or failed write closes the connection in mid-body, without the final chunk.
      if (!ok || cut) break;
      if (reply.chunked && !c.write_all("0\r\n\r\n")) break;
      if (close) {
        // Sends TLS close_notify before the socket is shut.
        if (c.ssl) SSL_shutdown(c.ssl);
        break;
      }
    }
  }
  std::lock_guard l(mutex_);
  // Removed under the lock so `stop()` never shuts a descriptor number that was closed and reused.
  std::erase(open_fds_, fd);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace tessary_testing
