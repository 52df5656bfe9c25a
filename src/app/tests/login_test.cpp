#include "app/login.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/pkce.h"
#include "base/json.h"
#include "config/build.h"
#include "core/claude.h"
#include "links/opener.h"
#include "log/log.h"
#include "log_lines.h"
#include "secrets/memory.h"
#include "testing/fake_claude.h"
#include "testing/slowdown.h"

namespace ambervane::login {
namespace {

using namespace std::chrono_literals;
using tessary_testing::FakeClaude;
using tessary_testing::Reply;
using tessary_testing::scaled;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Ne;
using Millis = std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1'760'000'000'000;
constexpr std::string_view kAccount = "alice";

std::mutex g_mutex;  // guards the statuses seen
namespace log_lines = ambervane::testing::log_lines;
using log_lines::logged;

std::string answer_bytes(std::string_view status, std::string_view extra = {}) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  if (!extra.empty()) out += std::string(extra) + "\r\n";
  return out + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}
const std::string k404 = answer_bytes("404 Not Found");
const std::string k400 = answer_bytes("400 Bad Request");
const std::string k302 = answer_bytes(
    "302 Found", "Location: https://" + std::string(ambervane_config::kClaudeTokenHost) +
                     "/oauth/code/success?app=claude-code");

std::string query_of(std::string_view url) {
  const auto q = url.find('?');
  return q == std::string_view::npos ? std::string() : std::string(url.substr(q + 1));
}

// Whether a socket other than ours holds `port` on the IPv6 loopback: binding it there fails.
bool taken_on_v6_loopback(std::uint16_t port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(port);
  const bool taken =
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
  close(fd);
  return taken;
}

const std::string kNoConnection = "no connection";
const std::string kTakenOnV6 = "no connection: the port is taken on ::1";

// Connects to a loopback address; -1 when nothing listens there.
int connect_to(const std::string& address, std::uint16_t port) {
  if (address.find(':') != std::string::npos) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

// One visit of the browser to the loopback listener: the bytes it sends, given the attempt's
// state value, and how.
struct Visit {
  std::function<std::string(const std::string& state)> head;
  std::string address = "127.0.0.1";
  std::size_t trickle = 0;        // send this many bytes at a time...
  Millis every{0};                // ...with this pause between them
  bool unless_connected = false;  // made only when the visit before it found no listener
};

Visit to(std::string target_with_state_marker) {
  return Visit{[t = std::move(target_with_state_marker)](const std::string& state) {
    std::string target = t;
    if (const auto at = target.find("{state}"); at != std::string::npos) {
      target.replace(at, 7, state);
    }
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n";
  }};
}

// Plays the browser: given the authorization page, it makes its visits one after the other on a
// thread of its own and keeps each answer (or "no connection").
class Browser final : public tessary_links::system::Opener {
 public:
  explicit Browser(std::vector<Visit> visits = {}) : visits_(std::move(visits)) {
    tessary_links::system::set_opener(this);
  }
  ~Browser() override {
    tessary_links::system::set_opener(nullptr);
    for (auto& t : threads_) t.join();
  }

  tessary_links::Expected<void, tessary_links::Error> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    if (!result_) return result_;
    const std::string query = query_of(url);
    const std::string state = tessary_account::pkce::query_value(query, "state").value_or("");
    const std::string redirect =
        tessary_account::pkce::query_value(query, "redirect_uri").value_or("");
    const auto colon = redirect.rfind(':');
    port_ = static_cast<std::uint16_t>(std::stoi(redirect.substr(colon + 1)));
    threads_.emplace_back([this, visits = visits_, state, port = port_] {
      bool connected = true;
      for (const Visit& v : visits) {
        if (v.unless_connected && connected) continue;
        std::string got = visit(v, state, port);
        connected = !got.starts_with(kNoConnection);
        std::lock_guard l(mutex_);
        answers_.push_back(std::move(got));
      }
    });
    return result_;
  }

  void answer(tessary_links::Expected<void, tessary_links::Error> r) { result_ = std::move(r); }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<std::string> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::uint16_t port() const {
    std::lock_guard lock(mutex_);
    return port_;
  }
  void wait() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  // One connection: the head sent, then the whole answer read until the listener closes.
  static std::string visit(const Visit& v, const std::string& state, std::uint16_t port) {
    const int fd = connect_to(v.address, port);
    if (fd < 0) {
      // Looked at while the attempt still listens: its own listener would have been found.
      if (v.address == "::1" && taken_on_v6_loopback(port)) return kTakenOnV6;
      return kNoConnection;
    }
    // Whatever listens there answers in time or the visit ends without its answer.
    const auto patience = scaled(std::chrono::seconds(30));
    const timeval tv{static_cast<time_t>(patience.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string head = v.head(state);
    std::string_view left = head;
    while (!left.empty()) {
      const std::size_t n = v.trickle > 0 ? std::min(v.trickle, left.size()) : left.size();
      const ssize_t w = send(fd, left.data(), n, MSG_NOSIGNAL);
      if (w <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(w));
      if (v.trickle > 0 && !left.empty()) std::this_thread::sleep_for(v.every);
    }
    std::string got;
    char buf[1024];
    while (true) {
      const ssize_t r = recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    close(fd);
    return got;
  }

 private:
  std::vector<Visit> visits_;
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::string> answers_;
  std::uint16_t port_ = 0;
  tessary_links::Expected<void, tessary_links::Error> result_;
  std::vector<std::thread> threads_;
};

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    log_lines::start();
    const auto env = fake_.environment();
    config_.env = [env](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    auto [tx, rx] = tessary_sync::channel<poll::Ask>();
    asks_ = std::make_unique<poll::AskReceiver>(std::move(rx));
    login_ = std::make_unique<Login>(Login{std::move(tx), state::create({}),
                                           tessary_net::client::Client::make(config_),
                                           std::make_shared<std::atomic<std::uint64_t>>(0), [this] {
                                             std::lock_guard lock(g_mutex);
                                             seen_.push_back(login_->state->lock()->sign_in);
                                           }});
    // Long enough for any machine; the attempts that end by their deadline set a short one.
    tuning_.deadline = scaled(Millis(20000));
    tuning_.keychain = std::make_shared<const claude::Claude>(
        claude::Claude{tessary_secrets::Vault("Ambervane-claude", memory_), std::string(kAccount)});
    tuning_.now_ms = [] { return kNow; };
  }
  void TearDown() override { tessary_log::set_sink(nullptr); }

  // Runs attempt 1 on this thread to its end.
  void run_attempt() {
    login_->attempts->store(1);
    attempt(*login_, 1, tuning_);
  }
  state::SignIn status() const { return login_->state->lock()->sign_in; }
  std::vector<state::SignIn> statuses() const {
    std::lock_guard lock(g_mutex);
    return seen_;
  }
  std::optional<std::string> item() const { return memory_->get(kAccount).value_or(std::nullopt); }
  std::size_t refreshes() {
    std::size_t n = 0;
    while (auto a = asks_->try_recv()) n += std::holds_alternative<poll::Refresh>(*a) ? 1 : 0;
    return n;
  }
  // Waits until nothing listens on the attempt's port any more.
  bool port_closes(std::uint16_t port, Millis within) const {
    const auto until = Steady::now() + within;
    while (Steady::now() < until) {
      const int fd = connect_to("127.0.0.1", port);
      if (fd < 0) return true;
      close(fd);
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  template <class F>
  static bool eventually(F done, Millis within) {
    const auto until = Steady::now() + within;
    while (Steady::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  FakeClaude fake_;
  tessary_net::client::Config config_;
  std::shared_ptr<tessary_secrets::memory::Memory> memory_ =
      std::make_shared<tessary_secrets::memory::Memory>();
  std::unique_ptr<poll::AskReceiver> asks_;
  std::unique_ptr<Login> login_;
  std::vector<state::SignIn> seen_;
  Tuning tuning_;
};

const std::string kTokenAnswer = tessary_testing::token_answer("access-1", "refresh-1", 28800);

TEST(Judge, ReadsTheRequestLineOfTheBrowser) {
  const std::string s = "st-1";
  using K = Callback::Kind;
  struct Case {
    std::string head;
    K kind;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"GET /callback?code=abc&state=st-1 HTTP/1.1\r\nHost: x\r\n\r\n", K::Code, "abc"},
      {"GET /callback?state=st-1&code=a%2Fb HTTP/1.1\r\n", K::Code, "a/b"},
      {"GET /callback?state=st%2D1&code=c HTTP/1.1\n", K::Code, "c"},
      {"GET\t/callback?state=st-1&code=c\tHTTP/1.1\r\n", K::Code, "c"},
      {"GET /callback?state=st-1&code=c", K::Code, "c"},
      {"GET /callback?state=st-1&code=c&code=d HTTP/1.1\r\n", K::Code, "c"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", K::Other, ""},
      {"GET /callback?code=abc&state=other HTTP/1.1\r\n\r\n", K::Other, ""},
      {"GET /callback?code=abc HTTP/1.1\r\n\r\n", K::Other, ""},
      {"GET /callback/?code=abc&state=st-1 HTTP/1.1\r\n\r\n", K::Other, ""},
      {"GET /Callback?code=abc&state=st-1 HTTP/1.1\r\n\r\n", K::Other, ""},
      {"GET /callback?code=abc&STATE=st-1 HTTP/1.1\r\n\r\n", K::Other, ""},
      {"GET\r\n\r\n", K::Other, ""},
      {"", K::Other, ""},
      {"\r\nGET /callback?code=abc&state=st-1 HTTP/1.1\r\n", K::Other, ""},
      {"GET /callback?code=abc&state=st-1\xff HTTP/1.1\r\n", K::Other, ""},
      {"GET /callback?state=st-1&error=access_denied&code=abc HTTP/1.1\r\n", K::Error,
       "access_denied"},
      {"GET /callback?state=st-1&error= HTTP/1.1\r\n", K::Error, ""},
      {"GET /callback?state=st-1 HTTP/1.1\r\n", K::NoCode, ""},
      {"GET /callback?state=st-1&code= HTTP/1.1\r\n", K::NoCode, ""},
      {"GET /callback?state=st-1&code HTTP/1.1\r\n", K::NoCode, ""},
      {"GET /callback?state=st-1&code=c HTTP/1.1\r\nX: \xff\xfe\r\n\r\n", K::Code, "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const Callback got = judge(c.head, s);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.value, c.value);
  }
}

TEST(Respond, WritesTheWholeAnswerWithoutABody) {
  struct Case {
    std::string status;
    std::vector<std::string> extra;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"404 Not Found",
       {},
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"302 Found",
       {"Location: https://h/x", "X-A: 1"},
       "HTTP/1.1 302 Found\r\nLocation: https://h/x\r\nX-A: 1\r\nContent-Length: 0\r\nConnection: "
       "close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    respond(pair[0], c.status, c.extra);
    close(pair[0]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(pair[1], buf, sizeof buf)) > 0;) got.append(buf, n);
    close(pair[1]);
    EXPECT_EQ(got, c.bytes);
  }
  // A peer that is gone is no failure of the caller (and no signal).
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  close(pair[1]);
  respond(pair[0], "404 Not Found");
  close(pair[0]);
}

TEST_F(SignIn, TheBrowserComesBackWithACodeAndTheItemIsStored) {
  fake_.answer("/v1/oauth/token", {Reply::text(200, kTokenAnswer)});
  Browser browser({to("/favicon.ico"), to("/callback?state=wrong&code=x"),
                   to("/callback?code=the-code&state={state}")});

  run_attempt();
  browser.wait();  // until the browser has read its last answer

  // The page opened: the authorization page with its eight pairs, percent-encoded, in order.
  ASSERT_EQ(browser.urls().size(), 1u);
  const std::string url = browser.urls()[0];
  const std::string query = query_of(url);
  const std::string state = tessary_account::pkce::query_value(query, "state").value_or("");
  const std::string challenge =
      tessary_account::pkce::query_value(query, "code_challenge").value_or("");
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(challenge.size(), 43u);
  std::string want =
      "https://" + std::string(ambervane_config::kClaudeSigninHost) + "/cai/oauth/authorize?";
  bool first = true;
  for (const auto& [k, v] :
       ambervane_core::claude::authorize_params(browser.port(), challenge, state)) {
    want += (first ? "" : "&") + k + "=" + tessary_account::pkce::percent_encode(v);
    first = false;
  }
  EXPECT_EQ(url, want);
  EXPECT_NE(url.find("redirect_uri=http%3A%2F%2Flocalhost%3A" + std::to_string(browser.port()) +
                     "%2Fcallback&scope=user%3Aprofile%20user%3Ainference&"),
            std::string::npos);

  // The browser: two 404s that did not end the wait, then the redirect to the success page.
  EXPECT_THAT(browser.answers(), ElementsAre(k404, k404, k302));

  // The exchange: one POST to the token host with the exchange body of this attempt.
  const auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].line(), "POST " + fake_.hosts().token + "/v1/oauth/token");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  const auto body = ambervane_base::json::parse(seen[0].body);
  ASSERT_TRUE(body.has_value());
  const std::string verifier = body->value.value("code_verifier", "");
  EXPECT_EQ(tessary_account::pkce::challenge(verifier), challenge);
  EXPECT_NE(verifier, state);
  EXPECT_EQ(seen[0].body, ambervane_base::json::dump_compact(ambervane_core::claude::exchange_body(
                              "the-code", browser.port(), verifier, state)));

  // The item, the status, the poll asked to read, the log line.
  const auto parsed = ambervane_base::json::parse(kTokenAnswer);
  EXPECT_EQ(item(), *ambervane_core::claude::own_item(parsed->value, kNow));
  EXPECT_THAT(statuses(), ElementsAre(state::SignIn::waiting(url), state::SignIn::idle()));
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_THAT(logged(), ElementsAre("INFO ambervane::login claude: signed in"));
  EXPECT_TRUE(port_closes(browser.port(), scaled(Millis(10000))));
}

TEST_F(SignIn, EveryFailureEndsTheAttemptWithItsText) {
  struct Case {
    const char* name;
    std::vector<Visit> visits;
    std::optional<Reply> token;  // none: the service is unreachable
    std::vector<std::string> answers;
    std::string text;
    std::size_t exchanges;
  };
  const std::vector<Case> cases = {
      {"the user refused",
       {to("/callback?state={state}&error=access_denied")},
       Reply::text(200, kTokenAnswer),
       {k400},
       "refused: access_denied",
       0},
      {"an error value with a line break",
       {to("/callback?state={state}&error=no%0D%0Away%1B")},
       Reply::text(200, kTokenAnswer),
       {k400},
       "refused: no\\r\\nway\\u{1b}",
       0},
      {"no code",
       {to("/callback?state={state}&code=")},
       Reply::text(200, kTokenAnswer),
       {k400},
       "refused: no code",
       0},
      {"exchange refused",
       {to("/callback?state={state}&code=c")},
       Reply::text(400, "{}"),
       {k302},
       "exchange 400",
       1},
      {"exchange answer not JSON",
       {to("/callback?state={state}&code=c")},
       Reply::text(200, "<html>"),
       {k302},
       "exchange answer",
       1},
      {"exchange answer without a token",
       {to("/callback?state={state}&code=c")},
       Reply::text(200, "{\"token_type\":\"Bearer\"}"),
       {k302},
       "refresh: no access_token",
       1},
      {"service unreachable",
       {to("/callback?state={state}&code=c")},
       std::nullopt,
       {k302},
       "exchange: proxy",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      log_lines::clear();
      std::lock_guard lock(g_mutex);
      seen_.clear();
    }
    fake_.forget();
    fake_.refuse_tunnels(c.token ? 0 : 403);
    // A new client: a kept connection would not ask the proxy again.
    login_->client = tessary_net::client::Client::make(config_);
    if (c.token) fake_.answer("/v1/oauth/token", {*c.token});
    Browser browser(c.visits);

    run_attempt();
    browser.wait();

    EXPECT_EQ(browser.answers(), c.answers);
    EXPECT_EQ(fake_.requests().size(), c.exchanges);
    EXPECT_EQ(status(), state::SignIn::failed());
    EXPECT_EQ(statuses().back(), state::SignIn::failed());
    EXPECT_THAT(logged(), ElementsAre("WARN ambervane::login claude: sign-in failed: " + c.text));
    EXPECT_EQ(item(), std::nullopt);
    EXPECT_EQ(refreshes(), 0u);
  }
}

TEST_F(SignIn, FailuresOutsideTheBrowsersAnswer) {
  // The keychain refuses the write.
  fake_.answer("/v1/oauth/token", {Reply::text(200, kTokenAnswer)});
  memory_->fail_with(tessary_secrets::Error::denied());
  {
    Browser browser({to("/callback?state={state}&code=c")});
    run_attempt();
  }
  EXPECT_THAT(logged(),
              ElementsAre("WARN ambervane::login claude: sign-in failed: Keychain(\"Denied\")"));
  memory_->fail_with(std::nullopt);

  // The browser cannot be opened: nothing waits.
  log_lines::clear();
  {
    Browser browser;
    browser.answer(ambervane_base::unexpected(tessary_links::Error::failed()));
    const auto started = Steady::now();
    run_attempt();
    EXPECT_LT(Steady::now() - started, tuning_.deadline) << "ended before its deadline";
  }
  EXPECT_THAT(logged(), ElementsAre("WARN ambervane::login claude: sign-in failed: browser: the "
                                    "system could not open the address"));

  // Nobody comes back before the deadline.
  log_lines::clear();
  {
    Browser browser;
    tuning_.deadline = 300ms;
    const auto started = Steady::now();
    run_attempt();
    const auto took = Steady::now() - started;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, scaled(Millis(3000))) << "ended by its deadline, not long after it";
    EXPECT_TRUE(port_closes(browser.port(), scaled(Millis(10000))));
  }
  EXPECT_THAT(logged(), ElementsAre("WARN ambervane::login claude: sign-in failed: timed out"));
  EXPECT_EQ(status(), state::SignIn::failed());
}

TEST_F(SignIn, AHeadIsJudgedOnWhatArrivedWithinItsLimitOrCap) {
  fake_.answer("/v1/oauth/token", {Reply::text(200, kTokenAnswer)});
  // The limit leaves a busy machine time to send a whole head at once; the trickled one takes
  // several times as long.
  tuning_.head = scaled(Millis(1000));
  // A head trickled slower than its whole limit: judged on its first bytes (a 404), even
  // though every single piece came quickly; one that never ends the same; a silent close too.
  Visit trickled = to("/callback?state={state}&code=c");
  trickled.trickle = 2;
  trickled.every = scaled(Millis(100));
  Visit silent{[](const std::string&) { return std::string(); }};
  // A head of exactly the cap without its blank line: judged on its request line.
  Visit capped{[](const std::string& state) {
    std::string head = "GET /callback?state=" + state + "&code=big HTTP/1.1\r\nX-Pad: ";
    head.resize(16384, 'a');
    return head;
  }};
  Browser browser({trickled, silent, capped});
  run_attempt();
  browser.wait();  // until the browser has read its last answer
  EXPECT_THAT(browser.answers(), ElementsAre(k404, k404, k302));
  EXPECT_THAT(logged(), ElementsAre("INFO ambervane::login claude: signed in"));
  const auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].body.find("\"code\":\"big\""), std::string::npos);
}

TEST_F(SignIn, TheSecondListenerServesIPv6WhenItBinds) {
  fake_.answer("/v1/oauth/token", {Reply::text(200, kTokenAnswer)});
  const int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool have_v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) close(probe);
  if (!have_v6) GTEST_SKIP() << "no IPv6 loopback here";

  Visit v6 = to("/callback?state={state}&code=c6");
  v6.address = "::1";
  // The attempt's port may be held on ::1 by another socket of this machine (tests running side
  // by side): the attempt rightly listens on IPv4 alone then, and the browser comes back there.
  // A new attempt gets a new port.
  Visit v4_instead = to("/callback?state={state}&code=c4");
  v4_instead.unless_connected = true;
  std::vector<std::string> answers;
  for (int round = 0; round < 5; ++round) {
    log_lines::clear();
    Browser browser({v6, v4_instead});
    run_attempt();
    browser.wait();  // until the browser has read its last answer
    answers = browser.answers();
    if (answers.empty() || answers[0] != kTakenOnV6) break;
    std::printf("port %u is taken on ::1: a new attempt\n", unsigned{browser.port()});
  }
  EXPECT_THAT(answers, ElementsAre(k302));
  EXPECT_THAT(logged(), ElementsAre("INFO ambervane::login claude: signed in"));
  // An address that cannot be bound leaves the attempt to its IPv4 listener.
  log_lines::clear();
  tuning_.second_address = "2001:db8::1";
  {
    Browser browser({v6, to("/callback?state={state}&code=c4")});
    run_attempt();
    browser.wait();  // until the browser has read its last answer
    // Nothing of the attempt's listens on ::1 (usually "no connection"; another program's
    // listener may happen to hold that port there while tests run side by side).
    EXPECT_THAT(browser.answers(), ElementsAre(Ne(k302), k302));
  }
  EXPECT_THAT(logged(), ElementsAre("INFO ambervane::login claude: signed in"));
}

TEST_F(SignIn, ACancelWhileWaitingStopsTheAttemptWithoutAWord) {
  // The listener closes long before the deadline would close it.
  tuning_.deadline = scaled(Millis(60000));
  Browser browser;
  const std::uint64_t number = login_->start(tuning_);
  EXPECT_EQ(number, 1u);
  ASSERT_TRUE(eventually([&] { return status().kind == state::SignIn::Kind::Waiting; },
                         scaled(Millis(30000))));
  ASSERT_TRUE(eventually([&] { return browser.port() != 0; }, scaled(Millis(30000))));

  login_->cancel();
  EXPECT_EQ(status(), state::SignIn::idle());
  EXPECT_TRUE(port_closes(browser.port(), scaled(Millis(10000))));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(status(), state::SignIn::idle());
  EXPECT_THAT(logged(), IsEmpty());
  EXPECT_EQ(refreshes(), 0u);
}

TEST_F(SignIn, ACancelDuringTheExchangeLetsItFinishButNothingIsReported) {
  // The answer is held back long enough for the cancel to come first on any machine.
  Reply slow = Reply::text(200, kTokenAnswer);
  slow.head_delay = scaled(Millis(1000));
  fake_.answer("/v1/oauth/token", {slow});
  Browser browser({to("/callback?state={state}&code=c")});
  login_->start(tuning_);
  ASSERT_TRUE(fake_.wait_for(1, scaled(Millis(30000))));
  login_->cancel();

  ASSERT_TRUE(eventually([&] { return item().has_value(); }, scaled(Millis(30000))));
  EXPECT_TRUE(port_closes(browser.port(), scaled(Millis(10000))));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status(), state::SignIn::idle());
  EXPECT_THAT(logged(), IsEmpty());
  EXPECT_EQ(refreshes(), 0u);
}

TEST_F(SignIn, ANewerAttemptMakesTheOlderOneStale) {
  // The older listener closes long before its deadline would close it.
  tuning_.deadline = scaled(Millis(60000));
  Browser browser;
  EXPECT_EQ(login_->start(tuning_), 1u);
  ASSERT_TRUE(eventually([&] { return browser.urls().size() == 1; }, scaled(Millis(30000))));
  const std::uint16_t first_port = browser.port();
  tuning_.deadline = 300ms;
  EXPECT_EQ(login_->start(tuning_), 2u);
  EXPECT_TRUE(port_closes(first_port, scaled(Millis(10000))));
  // Only the newer attempt reports its end.
  ASSERT_TRUE(
      eventually([&] { return status() == state::SignIn::failed(); }, scaled(Millis(30000))));
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(logged(), ElementsAre("WARN ambervane::login claude: sign-in failed: timed out"));
}

}  // namespace
}  // namespace ambervane::login
