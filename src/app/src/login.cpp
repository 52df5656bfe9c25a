#include "app/login.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "account/b64.h"
#include "account/pkce.h"
#include "base/text.h"
#include "core/claude.h"
#include "core/claude_service.h"
#include "links/links.h"
#include "log/log.h"
#include "sync/thread.h"

namespace ambervane::login {

namespace {

namespace pkce = tessary_account::pkce;
namespace service = ambervane_core::claude::service;
using Steady = std::chrono::steady_clock;

// A request head is read up to this size, in pieces of kPiece bytes.
constexpr std::size_t kHeadCap = 16384;
constexpr std::size_t kPiece = 2048;

std::string system_text(int code) {
  return std::system_category().message(code);
}

// An owned socket, closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Socket() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string failure(std::string_view head, int code) {
  return std::string(head) + system_text(code);
}

// A non-blocking listener on 127.0.0.1 with any free port.
ambervane_base::Expected<Socket, std::string> listen_v4(std::uint16_t& port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) return ambervane_base::unexpected(failure("listen: ", errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s.get(), SOMAXCONN) != 0) {
    return ambervane_base::unexpected(failure("listen: ", errno));
  }
  socklen_t len = sizeof a;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return ambervane_base::unexpected(failure("listen: ", errno));
  }
  port = ntohs(a.sin_port);
  return s;
}

// A non-blocking listener on an IPv6 address and the given port, IPv6 only; none when that
// cannot be set up (IPv6 off, the port taken there).
std::optional<Socket> listen_v6(const std::string& address, std::uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  if (::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr) != 1) return std::nullopt;
  Socket s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) return std::nullopt;
  const int one = 1;
  if (::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
    return std::nullopt;
  }
  // Connections that ended on this port a moment ago (TIME_WAIT) must not keep the listener
  // away; a listener already there still does.
  if (::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return std::nullopt;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s.get(), SOMAXCONN) != 0) {
    return std::nullopt;
  }
  return s;
}

// Errors of accept that a peer causes (a connection reset before it was taken) or a signal:
// nothing to accept this round.
bool nothing_to_accept(int code) {
  return code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED || code == EINTR ||
         code == EPROTO;
}

// Reads a request head: until the blank line, the peer's close, a failed read, the cap, or the
// end of the one time limit for the whole head.
std::string read_head(int fd, std::chrono::milliseconds limit) {
  const auto until = Steady::now() + limit;
  std::string buffer;
  buffer.reserve(kHeadCap + kPiece);
  char piece[kPiece];
  while (buffer.size() < kHeadCap) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.append(piece, static_cast<std::size_t>(n));
    if (buffer.find("\r\n\r\n", from) != std::string::npos) break;
  }
  return buffer;
}

// Outside text in a failure text: control characters escaped as in the debug form.
std::string escaped(std::string_view text) {
  const std::string q = ambervane_base::text::quoted(text);
  return q.substr(1, q.size() - 2);
}

// What handling one connection gives: keep waiting, the code, or a failure.
struct Handled {
  enum class Kind { Wait, Code, Failed } kind = Kind::Wait;
  std::string text;
};

Handled handle(Socket connection, std::string_view state, const Tuning& tuning) {
  const int fd = connection.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const std::string head = read_head(fd, tuning.head);
  const Callback cb = judge(head, state);
  switch (cb.kind) {
    case Callback::Kind::Other:
      respond(fd, "404 Not Found");
      return {};
    case Callback::Kind::Error:
      respond(fd, "400 Bad Request");
      return {Handled::Kind::Failed, "refused: " + escaped(cb.value)};
    case Callback::Kind::NoCode:
      respond(fd, "400 Bad Request");
      return {Handled::Kind::Failed, "refused: no code"};
    case Callback::Kind::Code: {
      const std::string location[] = {"Location: " + success_page()};
      respond(fd, "302 Found", location);
      return {Handled::Kind::Code, cb.value};
    }
  }
  return {};
}

std::int64_t system_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// How an attempt ended before its report.
struct Outcome {
  enum class Kind { Success, Failed, Stale } kind = Kind::Stale;
  std::string text;
};

Outcome failed(std::string text) {
  return {Outcome::Kind::Failed, std::move(text)};
}

Outcome run(const Login& login, std::uint64_t number, const Tuning& tuning) {
  // 1. The listeners.
  std::uint16_t port = 0;
  auto first = listen_v4(port);
  if (!first) return failed(first.error());
  std::vector<Socket> listeners;
  listeners.push_back(std::move(*first));
  if (auto second = listen_v6(tuning.second_address, port)) {
    listeners.push_back(std::move(*second));
  }

  // 2, 3. The attempt's values and the authorization URL.
  const std::string state = tessary_account::b64::url_encode(pkce::random_bytes(32));
  const std::string verifier = tessary_account::b64::url_encode(pkce::random_bytes(32));
  const std::string challenge = pkce::challenge(verifier);
  std::string url = authorize_page() + "?";
  bool first_pair = true;
  for (const auto& [key, value] :
       ambervane_core::claude::authorize_params(port, challenge, state)) {
    if (!first_pair) url += "&";
    first_pair = false;
    url += key;
    url += "=";
    url += pkce::percent_encode(value);
  }

  // 4, 5. The status, then the browser; an attempt cancelled by now shows and opens nothing.
  if (!login.current(number)) return {};
  login.set(state::SignIn::waiting(url));
  if (auto opened = tessary_links::open(url); !opened) {
    return failed("browser: " + opened.error().text());
  }

  // 6, 7. Waiting for the browser.
  const auto deadline = Steady::now() + tuning.deadline;
  std::optional<std::string> code;
  while (!code) {
    if (!login.current(number)) return {};
    if (Steady::now() > deadline) return failed("timed out");
    for (const Socket& listener : listeners) {
      const int c = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        const int e = errno;
        if (nothing_to_accept(e)) continue;
        return failed(failure("accept: ", e));
      }
      Handled h = handle(Socket(c), state, tuning);
      if (h.kind == Handled::Kind::Failed) return failed(std::move(h.text));
      if (h.kind == Handled::Kind::Code) {
        code = std::move(h.text);
        break;
      }
    }
    if (!code) std::this_thread::sleep_for(tuning.tick);
  }

  // 9. The exchange and the item.
  const auto sent = login.client->post_json(
      claude::token_url(), ambervane_core::claude::exchange_body(*code, port, verifier, state));
  if (!sent) return failed("exchange: " + std::string(sent.error().name()));
  if (sent->status != 200) return failed("exchange " + std::to_string(sent->status));
  const auto answer = sent->json();
  if (!answer) return failed("exchange answer");
  const std::int64_t now = tuning.now_ms ? tuning.now_ms() : system_ms();
  const auto item = ambervane_core::claude::own_item(*answer, now);
  if (!item) return failed(item.error().display());
  const auto saved = tuning.keychain ? tuning.keychain->save(*item) : claude::save_own(*item);
  if (!saved) return failed(saved.error().debug());
  return {Outcome::Kind::Success, {}};
  // 10. The listeners close here, before the report.
}

}  // namespace

std::string authorize_page() {
  return "https://" + std::string(service::kSigninHost) + "/cai/oauth/authorize";
}

std::string success_page() {
  return "https://" + std::string(service::kTokenHost) + "/oauth/code/success?app=claude-code";
}

void Login::set(state::SignIn value) const {
  {
    auto st = state->lock();
    st->sign_in = std::move(value);
  }
  if (repaint) repaint();
}

bool Login::current(std::uint64_t number) const {
  return attempts->load() == number;
}

std::uint64_t Login::start(Tuning tuning) const {
  const std::uint64_t number = attempts->fetch_add(1) + 1;
  Login copy = *this;
  const bool started = tessary_sync::spawn(
      "sign-in", [copy = std::move(copy), number, tuning = std::move(tuning)]() mutable {
        attempt(std::move(copy), number, std::move(tuning));
      });
  if (!started) set(state::SignIn::failed());
  return number;
}

void Login::cancel() const {
  attempts->fetch_add(1);
  set(state::SignIn::idle());
}

void attempt(Login login, std::uint64_t number, Tuning tuning) {
  const Outcome outcome = run(login, number, tuning);
  if (outcome.kind == Outcome::Kind::Stale || !login.current(number)) return;
  if (outcome.kind == Outcome::Kind::Success) {
    tessary_log::info(kTarget, "claude: signed in");
    login.set(state::SignIn::idle());
    (void)login.ask.send(poll::Refresh{});
  } else {
    tessary_log::warn(kTarget, "claude: sign-in failed: " + outcome.text);
    login.set(state::SignIn::failed());
  }
}

void respond(int connection, std::string_view status, std::span<const std::string> extra) {
  std::string answer = "HTTP/1.1 ";
  answer += status;
  answer += "\r\n";
  for (const auto& line : extra) {
    answer += line;
    answer += "\r\n";
  }
  answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
  std::string_view left = answer;
  while (!left.empty()) {
    const ssize_t n = ::send(connection, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace ambervane::login
