// The update check against a fake release site on the loopback HTTPS test server, through the
// application's own backend and HTTP client values.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "app/main.h"
#include "app/update/open_window.h"
#include "app/update/store.h"
#include "app/update/updater.h"
#include "net/useragent.h"
#include "testing/server.h"
#include "update_fixture.h"

namespace ambervane::update {
namespace {

using tessary_testing::Received;
using tessary_testing::Reply;
using testing::TempDir;
using K = Phase::Kind;

// Builds a manifest body whose only varying field is `version`. The file name, a size of 10 and a
// 64-character digest stay fixed, so the cases differ only in how their version compares with the
// running "0.1.8".
std::string manifest(const std::string& version) {
  return "{\"schema\":1,\"platform\":\"macos\",\"target\":\"prod\",\"version\":\"" + version +
         "\",\"file\":\"A.dmg\",\"size\":10,\"sha256\":\"" + std::string(64, 'e') + "\"}";
}

// Builds the application's own HTTP client for version "0.1.8", trusting only `ca_file`. An empty
// `ca_file` is passed only where no TLS handshake can happen.
std::shared_ptr<tessary_net::client::Client> client_for(const std::string& ca_file) {
  auto config = main::http_config("0.1.8");
  config.ca_file = ca_file;
  // No proxy from the environment of whoever runs the tests.
  config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return tessary_net::client::Client::make(config);
}

// A window "already open": the checks below must not start this test program as one.
class WindowHeld {
 public:
  // Sets the shared open-window flag under its lock for the object's lifetime. The destructor
  // clears it, even when an expectation inside the check has failed.
  WindowHeld() { *OPEN.lock() = true; }
  ~WindowHeld() { *OPEN.lock() = false; }
};

// The verdict a check leaves behind: the status published in the shared STATUS, and whether an
// offer file was written.
struct Result {
  Status status;
  bool offer = false;
};

// Each call gets a fresh data folder, so a record or offer from one case never reaches the next. A
// manual check repaints twice and an automatic one once. The shared STATUS must agree with the
// updater's own status.
Result check_against(const std::string& site_base, const std::string& ca_file, bool manual) {
  TempDir data;
  WindowHeld held;
  int repaints = 0;
  // The site comes from `site_base` through Site::configured and is dereferenced, so these tests
  // pass only bases it accepts. The repaint callback just counts its calls.
  System system(*tessary_update::check::Site::configured(site_base), client_for(ca_file),
                [&repaints] { ++repaints; });
  Updater u(system, data.path(), "0.1.8");
  u.check(manual);
  EXPECT_EQ(repaints, manual ? 2 : 1);
  // STATUS is read under its lock after `check` has returned, so it holds the final phase, not
  // "Checking".
  Result r{*STATUS.lock(), read_offer(data.path() / kOfferFile).has_value()};
  EXPECT_EQ(r.status, u.status());
  return r;
}

// Every request gets a 404, which counts as up to date and ends the check. The base keeps its
// trailing slash here, and the target still has no doubled slash.
TEST(ReleaseSite, TheExactRequest) {
  tessary_testing::Server server([](const Received&) { return Reply::text(404, "no"); });
  check_against(server.url("/ambervane/"), server.ca_file(), true);
  const auto got = server.received();
  // Exactly one request: a 404 is not retried.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/ambervane/downloads/latest-macos.json");
  EXPECT_EQ(got[0].header("Accept"), "application/json");
  EXPECT_EQ(got[0].header("User-Agent"),
            tessary_net::useragent::for_this_system("Ambervane", "0.1.8"));
}

TEST(ReleaseSite, AnswersAndTheirPhases) {
  struct Case {
    const char* name;
    Reply reply;
    Phase phase;
    bool offer;
  };
  // 8388609 bytes is one byte more than 8 MiB; the table expects this body to end as Offline
  // rather than Unreadable.
  Reply too_large = Reply::text(200, std::string(8388609, ' '));
  Reply gzipped = Reply::text(200, manifest("0.2.0"));
  gzipped.gzip = true;
  // A default Reply given only the 302 status, so the redirect has no Location to follow.
  Reply no_location;
  no_location.status = 302;
  const Problem unreadable{Problem::Kind::Unreadable};
  const Problem offline{Problem::Kind::Offline};
  // Phase{} with an offer is the outcome for a newer version. A 404 counts as nothing published
  // (UpToDate). Errors, 304, a bare redirect and an invalid manifest are Unreadable.
  const Case cases[] = {
      {"newer", Reply::text(200, manifest("0.2.0")), Phase{}, true},
      {"newer, gzip", gzipped, Phase{}, true},
      {"equal", Reply::text(200, manifest("0.1.8")), Phase{K::UpToDate}, false},
      {"older", Reply::text(200, manifest("0.1.7")), Phase{K::UpToDate}, false},
      {"404", Reply::text(404, "missing"), Phase{K::UpToDate}, false},
      {"500", Reply::text(500, manifest("0.2.0")), Phase::failed(unreadable), false},
      {"503", Reply::text(503, ""), Phase::failed(unreadable), false},
      {"304", Reply::text(304, ""), Phase::failed(unreadable), false},
      {"redirect without a location", no_location, Phase::failed(unreadable), false},
      {"invalid manifest", Reply::text(200, "{\"schema\":1}"), Phase::failed(unreadable), false},
      {"over the body limit", too_large, Phase::failed(offline), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case; the handler returns a copy of this case's reply for every
    // request.
    tessary_testing::Server server([&](const Received&) { return c.reply; });
    // Unlike TheExactRequest, the base has no trailing slash.
    const Result r = check_against(server.url("/ambervane"), server.ca_file(), true);
    EXPECT_EQ(r.status.phase, c.phase);
    EXPECT_EQ(r.offer, c.offer);
  }
}

// Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads it back.
// Closing without listen leaves nothing there, so the connection is refused.
TEST(ReleaseSite, NoListenerIsOffline) {
  // A loopback port that was free a moment ago and has no listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  const std::string site =
      "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/ambervane";
  // The same unreachable site gives a manual check an Offline failure, while an automatic check
  // only returns to Idle.
  EXPECT_EQ(check_against(site, "", true).status.phase,
            Phase::failed(Problem{Problem::Kind::Offline}));
  EXPECT_EQ(check_against(site, "", false).status.phase, Phase{});
}

}  // namespace
}  // namespace ambervane::update
