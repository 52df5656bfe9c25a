/*
 * Exercises the HTTP client end to end against loopback test servers: TLS and plain servers with
 * configurable replies, a raw socket server that speaks no HTTP, and a CONNECT proxy. The tests
 * check results and error kinds, what the server actually received, connection reuse, each time
 * limit, redirect rules and credential stripping, body limits, close-on-exec sockets, proxy choice
 * from environment tables and the cap on kept agents. Error texts are compared with redacted URLs,
 * so a query, fragment or user information in one fails a test.
 */
#include "net/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "loopback.h"
#include "testing/connect_proxy.h"
#include "testing/server.h"
#include "testing/slowdown.h"

namespace tessary_net::testing {

namespace {

using client::Client;
using client::Limits;
using client::Verb;
using error::Kind;
using tessary_testing::Received;
using tessary_testing::Reply;
using tessary_testing::Server;
using tessary_testing::ServerOptions;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Reply ok(std::string body = "ok") {
  return Reply::text(200, std::move(body));
}

// Builds a GET on the shared client and sends it at once, for tests that need no options.
client::Result<client::Response> get(const std::shared_ptr<Client>& c, std::string url) {
  return c->request(Verb::Get, std::move(url)).send();
}

TEST(Client, ReturnsStatusHeadersBodyAndTheRedactedUrl) {
  Server server([](const Received&) {
    Reply r = Reply::text(201, "hello");
    // X-Thing twice checks that both values are kept; X-Odd carries bytes beyond ASCII.
    r.headers = {{"X-Thing", "A"}, {"X-Thing", "B"}, {"X-Odd", "caf\xC3\xA9"}};
    return r;
  });
  auto c = client_for(server);
  auto r = c->request(Verb::Get, server.url("/p/q?token=secret#frag"))
               .bearer("tok")
               .header("X-Empty", "")
               .send();
  ASSERT_TRUE(r) << r.error().name();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "hello");
  // The reported URL is redacted even on success: query and fragment are gone.
  EXPECT_EQ(r->url, server.url("/p/q"));
  // Names come back in lower case, and header() gives the first of repeated values.
  EXPECT_EQ(r->header("x-thing"), "A");
  EXPECT_EQ(std::count(r->headers.begin(), r->headers.end(),
                       std::pair<std::string, std::string>("x-thing", "B")),
            1);
  // Values outside printable ASCII are given as the empty text.
  EXPECT_EQ(r->header("x-odd"), "");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  // The server still receives the query; only the fragment stays with the client.
  EXPECT_EQ(got[0].target, "/p/q?token=secret");
  EXPECT_EQ(got[0].header("authorization"), "Bearer tok");
  // An empty header value is still sent as a header.
  EXPECT_EQ(got[0].header("x-empty"), "");
  EXPECT_EQ(got[0].header("user-agent"), c->config().user_agent);
}

TEST(Client, ReusesConnectionsAndServesThreadsAtOnce) {
  Server server([](const Received& r) { return ok(r.target); });
  auto c = client_for(server);
  ASSERT_TRUE(get(c, server.url("/1")));
  ASSERT_TRUE(get(c, server.url("/2")));
  // Two requests in a row on one client share one kept connection.
  EXPECT_EQ(server.connections(), 1u);

  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    // Each thread asks for its own path and counts only an answer with that body, so answers
    // swapped between threads would fail the count.
    threads.emplace_back([&, i] {
      const std::string path = "/t" + std::to_string(i);
      auto r = get(c, server.url(path));
      if (r && r->body == path) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

// Every kind that a loopback set-up can provoke, classified.
TEST(Client, ProvokedFailuresGetTheirKinds) {
  Server server([](const Received&) { return ok(); });
  Server plain([](const Received&) { return ok(); }, ServerOptions{.tls = false, .pki = nullptr});
  // A server whose certificate comes from an authority the client does not trust.
  Server stranger([](const Received&) { return ok(); });
  auto c = client_for(server);
  // Starts as the plain client and is replaced in the block by one with allow_http, so the plain
  // server can be reached at the end.
  auto allowing = client_for(server);
  {
    auto config = config_for(server);
    config.allow_http = true;
    allowing = Client::make(config);
  }
  auto disabled = [&] {
    auto config = config_for(server);
    config.enabled = false;
    return Client::make(config);
  }();
  // A port nothing listens on, so the connect is refused at once and classed as Offline.
  const std::string refused_port = "https://127.0.0.1:" + std::to_string(closed_port()) + "/";

  struct Case {
    const char* what;
    std::function<client::Result<client::Response>()> call;
    Kind kind;
    std::string text;
  };
  // An empty text leaves the error text unchecked; otherwise it must match exactly, such as the
  // bare host for an unknown name or the URL without its query for a bad header.
  const Case cases[] = {
      {"refused port", [&] { return get(c, refused_port); }, Kind::Offline, ""},
      {"unknown name", [&] { return get(c, "https://nothing.invalid/x?k=1"); }, Kind::Dns,
       "nothing.invalid"},
      {"untrusted certificate", [&] { return get(c, stranger.url("/")); }, Kind::Tls, ""},
      {"plain http", [&] { return get(c, plain.url("/")); }, Kind::Refused, "http"},
      {"other scheme", [&] { return get(allowing, "ftp://localhost/x"); }, Kind::Refused, "ftp"},
      {"bad url", [&] { return get(c, "https://exa mple/?token=1"); }, Kind::BadUrl,
       "https://exa mple"},
      {"control byte in a header",
       [&] {
         // A CR LF inside a value would start a new header line; it is refused before sending, and
         // the text is the URL without its secret query.
         return c->request(Verb::Get, server.url("/h?secret=1"))
             .header("X-Injected", "a\r\nX-Evil: 1")
             .send();
       },
       Kind::BadUrl, server.url("/h")},
      {"bad header name",
       [&] { return c->request(Verb::Get, server.url("/")).header("Bad Name", "v").send(); },
       Kind::BadUrl, server.url("")},
      {"disabled", [&] { return get(disabled, server.url("/")); }, Kind::Disabled, ""},
  };
  // Every case must fail with its kind, and where a text is given, the query must not appear in
  // it.
  for (const auto& k : cases) {
    auto r = k.call();
    ASSERT_FALSE(r) << k.what;
    EXPECT_EQ(r.error().kind, k.kind)
        << k.what << ": " << r.error().name() << " " << r.error().text;
    if (!k.text.empty()) {
      EXPECT_EQ(r.error().text, k.text) << k.what;
    }
  }
  // Refused, malformed and disabled calls never reached the server.
  EXPECT_EQ(server.connections(), 0u);
  // The default client refused plain HTTP before connecting.
  EXPECT_EQ(plain.connections(), 0u);
  // Plain HTTP works where it is allowed.
  auto r = get(allowing, plain.url("/"));
  ASSERT_TRUE(r) << r.error().name();
  EXPECT_EQ(r->body, "ok");
}

// A loopback listener that answers every request with the same bytes and closes the connection:
// a server that does not speak HTTP.
class RawServer {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // One connection at a time: read until the end of a request head or until the peer stops,
    // write the fixed answer, then close.
    thread_ = std::thread([this] {
      for (;;) {
        const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept fails once the destructor shuts the listening socket, which ends the loop.
        if (conn < 0) return;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(conn, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        (void)!::write(conn, answer_.data(), answer_.size());
        ::shutdown(conn, SHUT_RDWR);
        ::close(conn);
      }
    });
  }
  // Shutting down the listening socket first makes the blocked accept return, so join does not
  // wait forever.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  // Plain http, so only a client with allow_http may call it.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::string answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(Client, AnswersThatAreNotHttpAreIoErrors) {
  // The same server answers a body longer than its Content-Length: the excess is all that a
  // second request on the kept connection would read back.
  Server longer([](const Received&) {
    // The head claims 2 bytes, so the client reads "ok" and the rest stays unread on the kept
    // connection, where the next request on it finds those bytes instead of an answer.
    Reply reply = ok("ok and then some bytes that are not an answer\r\n\r\n");
    reply.content_length = 2;
    return reply;
  });
  auto https = client_for(longer);
  auto config = config_for(longer);
  config.allow_http = true;
  auto plain = Client::make(config);
  // A server that greets with another protocol's banner line instead of a status line.
  RawServer ssh("SSH-2.0-OpenSSH_9.2\r\n");
  RawServer nothing_like_http("\x16\x03\x01 not a status line\r\n\r\n");

  // The first request must succeed so that its excess is left on the connection for the third
  // case.
  const auto first = get(https, longer.url("/first"));
  ASSERT_TRUE(first) << first.error().name() << " " << first.error().text;
  EXPECT_EQ(first->body, "ok");

  struct Case {
    const char* what;
    std::function<client::Result<client::Response>()> call;
  };
  const Case cases[] = {
      {"a server speaking another protocol", [&] { return get(plain, ssh.url()); }},
      {"bytes that are no status line", [&] { return get(plain, nothing_like_http.url()); }},
      {"the excess of an earlier body", [&] { return get(https, longer.url("/second")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must end as an Io failure that carries a message.
    const auto r = c.call();
    // A library that notices the excess itself opens a new connection, and the answer is fine.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Io) << r.error().name() << " " << r.error().text;
    ASSERT_TRUE(r.error().io);
    EXPECT_FALSE(r.error().io->message.empty());
  }
}

TEST(Client, TrustsTheAuthorityNamedBySslCertFile) {
  Server server([](const Received&) { return ok(); });
  client::Config config;
  // The variable names the test authority's certificate file, so the client trusts that server.
  config.env = table_env({{"SSL_CERT_FILE", server.ca_file()}});
  auto r = get(Client::make(config), server.url("/"));
  ASSERT_TRUE(r) << r.error().name() << " " << r.error().text;
  // Without it the system store decides, and it does not know the throw-away authority.
  config.env = table_env();
  // table_env with no entries leaves trust to the system store.
  r = get(Client::make(config), server.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Tls);
}

TEST(Client, EachTimeLimitEndsAStalledCall) {
  // The server holds each answer far longer than any limit below: a call that ends with a
  // timeout before the server would have answered was ended by its limit, however slow the
  // machine is.
  const milliseconds held = tessary_testing::scaled(milliseconds(30000));
  // A per-read limit that the connection and the head always keep, and pauses well inside it
  // that add up to more than it.
  const milliseconds per_read = tessary_testing::scaled(milliseconds(1000));
  // Each pause is 15 ms (scaled), far below the 1000 ms per-read limit.
  const milliseconds pause = tessary_testing::scaled(milliseconds(15));
  // /late-head delays the head, /stall stops after 10 body bytes, /trickle sends the body slowly,
  // and any other path answers 1000 bytes at once.
  Server server([&](const Received& r) {
    Reply reply = ok(std::string(1000, 'x'));
    if (r.target == "/late-head") reply.head_delay = held;
    if (r.target == "/stall") {
      reply.stall_after = 10;
      reply.stall = held;
    }
    if (r.target == "/trickle") {
      reply.trickle = 10;
      reply.trickle_every = pause;
    }
    return reply;
  });
  auto c = client_for(server);

  // The overall budget of a request.
  auto start = Clock::now();
  // start is taken inside the lambda after the request is built, so only send() is timed; the 200
  // ms budget ends it long before the held answer.
  auto r = [&] {
    client::Request req = c->request(Verb::Get, server.url("/late-head"));
    req.timeout = milliseconds(200);
    start = Clock::now();
    return req.send();
  }();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Timeout);
  EXPECT_LT(Clock::now() - start, held);

  // The response head limit.
  start = Clock::now();
  // Only the third limit is set, and it is the head that comes late, so that limit alone ends the
  // call.
  auto raw = c->execute(Verb::Get, server.url("/late-head"), {}, std::nullopt,
                        Limits{std::nullopt, std::nullopt, milliseconds(200)});
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().kind, Kind::Timeout);
  EXPECT_LT(Clock::now() - start, held);

  // The per-read limit, in the middle of the body.
  start = Clock::now();
  // The head arrives in time, so execute succeeds; the stall comes while read_limited reads the
  // body, and the per-read limit turns it into a Timeout.
  raw = c->execute(Verb::Get, server.url("/stall"), {}, std::nullopt,
                   Limits{std::nullopt, per_read, std::nullopt});
  ASSERT_TRUE(raw) << raw.error().name();
  auto body = client::read_limited(*raw, 1 << 20);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, Kind::Timeout);
  EXPECT_LT(Clock::now() - start, held);

  // Bytes that keep coming, each within the per-read limit, are no stall.
  start = Clock::now();
  // Each 15 ms pause restarts the per-read clock, so the body completes although the whole read
  // takes longer than one limit, as the last check confirms.
  raw = c->execute(Verb::Get, server.url("/trickle"), {}, std::nullopt,
                   Limits{std::nullopt, per_read, std::nullopt});
  ASSERT_TRUE(raw) << raw.error().name();
  body = client::read_limited(*raw, 1 << 20);
  ASSERT_TRUE(body) << body.error().name();
  EXPECT_EQ(body->size(), 1000u);
  EXPECT_GT(Clock::now() - start, per_read) << "the pauses added up to more than the limit";
}

TEST(Client, OneBudgetCoversTheWholeRedirectChain) {
  // Each hop alone fits in the budget; the two together do not, however fast the machine is.
  Server server([](const Received& r) {
    // /first redirects to /second, and both answer only after 200 ms.
    Reply reply = r.target == "/first" ? Reply::redirect(302, "/second") : ok();
    reply.head_delay = milliseconds(200);
    return reply;
  });
  auto c = client_for(server);
  client::Request req = c->request(Verb::Get, server.url("/first"));
  req.timeout = milliseconds(300);
  // Each hop's 200 ms fits in the 300 ms budget, but both together need 400 ms, so the chain times
  // out during the second hop.
  auto r = req.send();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Timeout);
}

Reply hop_reply(const Received& r) {
  // "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers.
  const int n = std::stoi(r.target.substr(5));
  if (n == 0) return ok("end");
  return Reply::redirect(302, "/hop/" + std::to_string(n - 1));
}

TEST(Client, FollowsAtMostFiveRedirects) {
  Server server(hop_reply);
  auto c = client_for(server);
  // Five redirects: /hop/5 down to /hop/0 is six requests, and the last one answers.
  auto r = get(c, server.url("/hop/5"));
  ASSERT_TRUE(r) << r.error().name();
  EXPECT_EQ(r->body, "end");
  EXPECT_EQ(r->url, server.url("/hop/0"));
  EXPECT_EQ(server.received().size(), 6u);
  // /hop/6 would need a sixth redirect; the client sends /hop/6 down to /hop/1, six more requests
  // for twelve in all, and stops there.
  r = get(c, server.url("/hop/6"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::TooManyRedirects);
  EXPECT_EQ(server.received().size(), 12u);
}

TEST(Client, RedirectMethodRules) {
  Server server([](const Received& r) {
    if (r.target.starts_with("/from/")) {
      // substr(6) skips "/from/", so the path names the redirect status to send.
      const int status = std::stoi(r.target.substr(6));
      return Reply::redirect(status, "/to");
    }
    if (r.target == "/bare") return Reply::text(301, "moved");
    if (r.target == "/odd") return Reply::redirect(302, "/t\xC3\xA9");
    return ok();
  });
  auto c = client_for(server);
  struct Case {
    int status;
    Verb method;
    const char* next_method;
    bool keeps_body;
  };
  // 301 and 302 turn a POST into a GET without body, 303 turns anything into a GET, 307 and 308
  // keep method and body, and 302 keeps a PUT with its body.
  const Case cases[] = {
      {302, Verb::Post, "GET", false}, {301, Verb::Post, "GET", false},
      {303, Verb::Put, "GET", false},  {307, Verb::Post, "POST", true},
      {308, Verb::Put, "PUT", true},   {302, Verb::Put, "PUT", true},
  };
  for (const auto& k : cases) {
    const auto before = server.received().size();
    client::Request req = c->request(k.method, server.url("/from/" + std::to_string(k.status)))
                              .header("Content-Type", "text/plain")
                              .header("X-Keep", "1");
    req.body = "payload";
    auto r = req.send();
    ASSERT_TRUE(r) << k.status << " " << r.error().name();
    const auto got = server.received();
    // One request to /from/N and one to /to per case.
    ASSERT_EQ(got.size(), before + 2);
    const Received& next = got.back();
    EXPECT_EQ(next.method, k.next_method) << k.status;
    EXPECT_EQ(next.body, k.keeps_body ? "payload" : "") << k.status;
    // Content-Type and Content-Length go with the body, while other headers such as X-Keep follow
    // in every case.
    EXPECT_EQ(next.header("content-type").has_value(), k.keeps_body) << k.status;
    EXPECT_EQ(next.header("content-length").has_value(), k.keeps_body) << k.status;
    EXPECT_EQ(next.header("x-keep"), "1");
  }
  // A redirect status without a usable location is an answer like any other.
  auto r = get(c, server.url("/bare"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->body, "moved");
  // A Location with bytes beyond ASCII reads as empty, like any such value, so the 302 is returned
  // rather than followed.
  r = get(c, server.url("/odd"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location"), "");
}

TEST(Client, CredentialsNeverCrossToAnotherOrigin) {
  // Filled once a exists, since b's handler redirects back to a and captures this string by
  // reference.
  std::string a_origin;
  // One authority for both servers, so a client made for a also trusts b.
  auto pki = std::make_shared<tessary_testing::Pki>();
  Server b([&](const Received&) { return Reply::redirect(302, a_origin + "/back"); },
           ServerOptions{.tls = true, .pki = pki});
  Server a(
      [&](const Received& r) {
        // a:/start goes to b with 307, and b sends the client back to a:/back with 302.
        if (r.target == "/start") return Reply::redirect(307, b.url("/other"));
        return ok();
      },
      ServerOptions{.tls = true, .pki = pki});
  a_origin = a.origin();
  auto c = client_for(a);
  // Names in mixed case, so the stripping must not depend on case.
  auto r = c->request(Verb::Get, a.url("/start"))
               .header("AUTHORIZATION", "Bearer secret")
               .header("Cookie", "session=1")
               .header("proxy-authorization", "Basic x")
               .header("X-Other", "kept")
               .send();
  ASSERT_TRUE(r) << r.error().name();
  ASSERT_EQ(b.received().size(), 1u);
  const auto at_a = a.received();
  ASSERT_EQ(at_a.size(), 2u);
  EXPECT_EQ(at_a[0].header("authorization"), "Bearer secret");
  // Both the hop to b and the hop back to a lack the credentials: once the chain leaves the first
  // origin, they stay dropped even on the return.
  for (const Received& later : {b.received()[0], at_a[1]}) {
    EXPECT_FALSE(later.header("authorization")) << later.target;
    EXPECT_FALSE(later.header("cookie")) << later.target;
    EXPECT_FALSE(later.header("proxy-authorization")) << later.target;
    EXPECT_EQ(later.header("x-other"), "kept") << later.target;
  }
}

TEST(Client, NeverFollowsARedirectDownToPlainHttp) {
  Server plain([](const Received&) { return ok(); }, ServerOptions{.tls = false, .pki = nullptr});
  Server server([&](const Received&) { return Reply::redirect(302, plain.url("/")); });
  // An https server redirects to a plain server; the hop is refused and the plain server never
  // sees a connection.
  auto r = get(client_for(server), server.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Refused);
  EXPECT_EQ(plain.connections(), 0u);
}

TEST(ResolveLocation, Table) {
  // The base carries a query that relative references must not keep.
  const std::string base = "https://h/a/b?x=1";
  const std::pair<std::string, std::string> cases[] = {
      {"?page=2", "https://h/a/b?page=2"},
      {"c", "https://h/a/c"},
      {"//other/x", "https://other/x"},
      {"/root", "https://h/root"},
      {"https://elsewhere/y", "https://elsewhere/y"},
      {"weird:/x", "https://h/a/weird:/x"},
  };
  // A bare query replaces the query, "c" replaces the last path segment, "//" keeps only the
  // scheme, and "weird:/x" counts as a relative path rather than a scheme.
  for (const auto& [loc, out] : cases) EXPECT_EQ(client::resolve_location(base, loc), out) << loc;
  // The base fragment is dropped, and an empty base path counts as "/".
  EXPECT_EQ(client::resolve_location("https://h#frag", "x"), "https://h/x");
}

TEST(Client, BodyLimitHoldsWhileTheBodyStreams) {
  Server server([](const Received& r) {
    if (r.target == "/gzip") {
      Reply reply = ok(std::string(10000, 'a'));
      reply.gzip = true;
      return reply;
    }
    if (r.target == "/huge") {
      // 16 MiB sent chunked, so no length warns in advance and the 1 MiB limit has to stop it
      // mid-stream.
      Reply reply = ok(std::string(16 << 20, 'z'));
      reply.chunked = true;
      return reply;
    }
    return ok(std::string(1000, 'b'));
  });
  auto c = client_for(server);
  auto with_limit = [&](std::string path, std::uint64_t limit) {
    client::Request req = c->request(Verb::Get, server.url(path));
    req.limit = limit;
    return req.send();
  };
  // A limit equal to the body size passes; one byte less fails and reports that limit.
  auto r = with_limit("/exact", 1000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 1000u);
  r = with_limit("/exact", 999);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::TooLarge);
  EXPECT_EQ(r.error().limit, 999u);
  // gzip bodies arrive decoded and the limit counts decoded bytes.
  r = with_limit("/gzip", 10000);
  ASSERT_TRUE(r) << r.error().name();
  EXPECT_EQ(r->body, std::string(10000, 'a'));
  EXPECT_EQ(r->header("content-encoding"), "gzip");
  // 10000 decoded bytes against a 5000 limit fail, whatever the compressed size.
  r = with_limit("/gzip", 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::TooLarge);
  r = with_limit("/huge", 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::TooLarge);
}

TEST(Client, ConnectionCutInTheBodyIsAnIoError) {
  Server server([](const Received&) {
    Reply reply = ok(std::string(5000, 'c'));
    // The connection drops after 100 of the 5000 body bytes.
    reply.cut_after = 100;
    return reply;
  });
  auto r = get(client_for(server), server.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Io) << r.error().name() << " " << r.error().text;
}

TEST(Client, EndlessResponseHeadIsCutOff) {
  Server server([](const Received&) {
    Reply reply = ok();
    // Each line is 10 bytes of name and separator, 90 of value and 2 of line end, 102 bytes in
    // all, so the head runs to about 408000 bytes.
    for (int i = 0; i < 4000; ++i) reply.headers.emplace_back("X-Filler", std::string(90, 'f'));
    return reply;
  });
  auto r = get(client_for(server), server.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Io);
  ASSERT_TRUE(r.error().io);
  EXPECT_EQ(r.error().io->message, "response head too large");
}

TEST(Client, PostsJsonAndReadsJson) {
  Server server([](const Received& r) {
    if (r.target == "/broken") return ok("{\n  \"a\": 1,\n  x}");
    return ok(r.body);
  });
  auto c = client_for(server);
  const auto value = ambervane_base::json::Value::parse(R"({"b":[1,2.5],"a":"x"})");
  auto r = c->post_json(server.url("/echo"), value);
  ASSERT_TRUE(r) << r.error().name();
  const Received got = server.received().back();
  EXPECT_EQ(got.method, "POST");
  // Keys are sent sorted, "a" before "b", whatever their order in the source text.
  EXPECT_EQ(got.body, R"({"a":"x","b":[1,2.5]})");
  EXPECT_EQ(got.header("accept"), "application/json");
  EXPECT_EQ(got.header("content-type"), "application/json");
  auto parsed = r->json();
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, value);

  r = get(c, server.url("/broken"));
  ASSERT_TRUE(r);
  auto bad = r->json();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::Decode);
  EXPECT_TRUE(bad.error().text.ends_with(" at line 3 column 3")) << bad.error().text;
}

TEST(Client, OneNotHeldBySharedPointerPostsButCannotHandOutRequests) {
  Server server([](const Received& r) { return ok(r.body); });
  // A Client on the stack rather than behind a shared pointer.
  const Client alone(config_for(server));
  auto r = alone.post_json(server.url("/echo"), ambervane_base::json::Value::parse("[1]"));
  ASSERT_TRUE(r) << r.error().name();
  EXPECT_EQ(r->body, "[1]");
  // request() has no shared pointer to put in the Request, so its client is null and send()
  // reports Disabled.
  auto orphan = alone.request(Verb::Get, server.url("/"));
  EXPECT_EQ(orphan.client, nullptr);
  auto sent = orphan.send();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, Kind::Disabled);
}

TEST(Client, HeldSocketsAreCloseOnExec) {
  Server server([](const Received&) { return ok("held"); });
  auto c = client_for(server);
  // The answer's body is still open, so the exchange's sockets are all there.
  auto raw = c->execute(Verb::Get, server.url("/"), {}, std::nullopt, Limits{});
  ASSERT_TRUE(raw) << raw.error().name();
  int sockets = 0;
  // Every descriptor under /proc/self/fd that links to a socket is checked, whoever opened it.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec || !target.starts_with("socket:")) continue;
    ++sockets;
    const int fd = std::stoi(e.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd << " " << target;
  }
  EXPECT_GE(sockets, 1);
}

// The certificate names service.test, which does not resolve; the proxy tunnels each CONNECT to
// the server's port, so that name works only through it.
class ThroughProxy : public ::testing::Test {
 protected:
  // The fake service answers under a name that only the proxy knows how to reach.
  std::shared_ptr<tessary_testing::Pki> pki_ = std::make_shared<tessary_testing::Pki>(
      std::vector<std::string>{"service.test", "localhost", "127.0.0.1"});
  Server server_{[](const Received&) { return ok("via"); },
                 ServerOptions{.tls = true, .pki = pki_}};
  tessary_testing::ConnectProxy proxy_{server_.port()};
  std::string service_url_ = "https://service.test:" + std::to_string(server_.port()) + "/x";
};

TEST_F(ThroughProxy, UsedWhenHttpsProxyNamesIt) {
  auto c = client_for(server_, {{"HTTPS_PROXY", proxy_.url()}});
  auto r = get(c, service_url_);
  ASSERT_TRUE(r) << r.error().name() << " " << r.error().text;
  EXPECT_EQ(r->body, "via");
  // The proxy records each CONNECT target as host:port.
  EXPECT_EQ(proxy_.tunnels(),
            std::vector<std::string>{"service.test:" + std::to_string(server_.port())});
  // Loopback targets never use it.
  ASSERT_TRUE(get(c, server_.url("/direct")));
  // The loopback request went direct, so there is still one tunnel.
  EXPECT_EQ(proxy_.tunnels().size(), 1u);
}

TEST_F(ThroughProxy, SkippedForNoProxyHosts) {
  // NO_PROXY ".test" matches service.test by its suffix.
  auto c = client_for(server_, {{"HTTPS_PROXY", proxy_.url()}, {"NO_PROXY", ".test"}});
  auto r = get(c, service_url_);
  ASSERT_FALSE(r);
  // Sent direct, the made-up name does not resolve.
  EXPECT_EQ(r.error().kind, Kind::Dns);
  EXPECT_TRUE(proxy_.tunnels().empty());
}

TEST_F(ThroughProxy, ProxyFailuresAreProxyErrors) {
  // The proxy answers CONNECT with 403.
  proxy_.refuse_with(403);
  // The lower-case variable name is read too.
  auto r = get(client_for(server_, {{"https_proxy", proxy_.url()}}), service_url_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Proxy) << r.error().name() << " " << r.error().text;

  auto config = config_for(server_);
  // A proxy URL with an ftp scheme is refused before any connection.
  config.proxy = client::ProxyChoice::explicit_url("ftp://p:1");
  r = get(Client::make(config), service_url_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Proxy);
  EXPECT_EQ(r.error().text, "not a proxy address");
}

TEST(Client, KeepsAtMostEightAgents) {
  // Shared with the env lambda, so each request sees the URL set just before it.
  auto proxy_url = std::make_shared<std::string>();
  client::Config config;
  config.env = [proxy_url](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTPS_PROXY") return *proxy_url;
    return std::nullopt;
  };
  // Refused at once; the limit only keeps a machine that drops the connection from hanging.
  config.connect_timeout = tessary_testing::scaled(milliseconds(5000));
  auto c = Client::make(config);
  const std::uint16_t port = closed_port();
  for (int i = 1; i <= 9; ++i) {
    *proxy_url = "http://127.0.0.1:" + std::to_string(port) + "/" + std::to_string(i);
    auto r = get(c, "https://service.test/");
    ASSERT_FALSE(r);
    // A proxy that refuses connections: the failure is the connection's.
    EXPECT_EQ(r.error().kind, Kind::Offline) << r.error().name() << " " << r.error().text;
    // The agent count grows to eight, and the ninth distinct proxy leaves just one.
    EXPECT_EQ(c->agent_count(), i <= 8 ? static_cast<std::size_t>(i) : 1u);
  }
}

}  // namespace
}  // namespace tessary_net::testing
