/*
 * Tests the release download against a loopback HTTPS server. Each test builds a Job that points
 * at the fake site, runs it, and checks the reported outcome and what is left on disk. The Site
 * fixture owns a temporary root, a replaceable `reply` that the server calls on each request, and
 * a `prepare` callback that records its arguments and answers `prepare_answer`. Failures must end
 * in one exact Problem kind, leave neither the file nor its ".partial" and never call prepare. A
 * good file must be prepared in a 0700 folder, and a cancelled download must not spoil the next
 * one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/update/download.h"
#include "testing/closed_port.h"
#include "testing/digest.h"
#include "testing/server.h"
#include "testing/slowdown.h"

namespace ambervane::update::install {
namespace {

using tessary_testing::hex_sha256;

namespace fs = std::filesystem;
using Kind = Problem::Kind;
using tessary_testing::Received;
using tessary_testing::Reply;
using tessary_testing::Server;
using tessary_update::flow::Outcome;
using tessary_update::flow::Prepared;

// A missing file leaves the stream failed, which yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes follow i*7 mod 251 (byte 36 is 252 mod 251 = 1), so a copy that is shifted, cut or
// extended has a different digest.
const std::string kRelease = [] {
  std::string s(300000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}();

// A fake release site: the release file under /ambervane/downloads/, answered by `reply`.
class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/update-download-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
    reply = [](const Received&) { return Reply::text(200, kRelease); };
    // The server calls `reply` through `this` at request time, so a test may replace `reply` after
    // SetUp.
    server = std::make_unique<Server>([this](const Received& r) { return reply(r); });
  }
  void TearDown() override { fs::remove_all(root); }

  // `generation` comes back in the event, which lets the cancellation test tell two jobs apart.
  Job job(std::uint64_t generation = 1) {
    Job j;
    j.site = server->origin() + "/ambervane";
    j.manifest.file = "Ambervane-1.2.0.dmg";
    j.manifest.size = kRelease.size();
    j.manifest.sha256 = hex_sha256(kRelease);
    j.manifest.version = "1.2.0";
    // Both counters are shared, so the test can cancel a running thread and watch its progress.
    j.cancel = std::make_shared<std::atomic<bool>>(false);
    j.received = std::make_shared<std::atomic<std::uint64_t>>(0);
    tessary_net::client::Config c;
    c.ca_file = server->ca_file();
    // Every environment lookup answers nothing, so the client ignores the variables of the test
    // process.
    c.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    j.client = tessary_net::client::Client::make(c);
    j.generation = generation;
    j.folder = root / "cache" / "update";
    j.prepare = [this](const Path& download, const Path& dir) {
      prepared_with.emplace_back(download, dir);
      return prepare_answer;
    };
    return j;
  }

  fs::path target() const { return root / "cache" / "update" / "Ambervane-1.2.0.dmg"; }

  fs::path root;
  std::function<Reply(const Received&)> reply;
  std::unique_ptr<Server> server;
  std::vector<std::pair<Path, Path>> prepared_with;
  // Default answer for cases that never reach prepare, or that do not care what it returns.
  ambervane_base::Expected<tessary_install::Prepared, Problem> prepare_answer =
      tessary_install::Prepared(tessary_install::Manual{Path(), Problem{Kind::NotBundle}});
};

TEST_F(Site, FailuresEndInTheirProblemAndLeaveNoFile) {
  struct Case {
    std::string name;
    std::function<Reply(const Received&)> reply;
    std::function<void(Job&)> change;
    Kind want;
  };
  const Case cases[] = {
      {"404", [](const Received&) { return Reply::text(404, "no such file"); }, {}, Kind::Missing},
      {"500", [](const Received&) { return Reply::text(500, "oops"); }, {}, Kind::Unreadable},
      {"no server",
       {},
       [](Job& j) {
         // closed_port has nothing listening, so the connection fails and the job reports Offline.
         j.site = "https://127.0.0.1:" + std::to_string(tessary_testing::closed_port()) + "/a";
       },
       Kind::Offline},
      {"server not trusted",
       {},
       [](Job& j) {
         // No ca_file is set, so the test server's certificate is not trusted; this also ends in
         // Offline.
         tessary_net::client::Config c;
         c.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
         j.client = tessary_net::client::Client::make(c);
       },
       Kind::Offline},
      {"connection lost after some bytes",
       [](const Received&) {
         Reply r = Reply::text(200, kRelease);
         // The connection drops after 100000 of the 300000 bytes.
         r.cut_after = 100000;
         return r;
       },
       {},
       Kind::Interrupted},
      {"one byte longer than announced",
       [](const Received&) { return Reply::text(200, kRelease + "x"); },
       {},
       Kind::Damaged},
      {"longer, without a length",
       [](const Received&) {
         // Chunked encoding sends no Content-Length, so the extra byte must be caught by counting
         // against manifest.size.
         Reply r = Reply::text(200, kRelease + "x");
         r.chunked = true;
         return r;
       },
       {},
       Kind::Damaged},
      {"one byte shorter",
       [](const Received&) { return Reply::text(200, kRelease.substr(1)); },
       {},
       Kind::Interrupted},
      {"wrong digest",
       {},
       [](Job& j) { j.manifest.sha256 = hex_sha256("something else"); },
       Kind::Damaged},
      {"cancelled before it starts", {}, [](Job& j) { j.cancel->store(true); }, Kind::Interrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepared_with.clear();
    if (c.reply) reply = c.reply;
    Job j = job();
    if (c.change) c.change(j);
    auto events = tessary_sync::channel<window::Event>();
    // `run` works synchronously, so its single event is already queued when try_recv looks.
    run(j, events.first);
    auto e = events.second.try_recv();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->generation, 1u);
    EXPECT_EQ(e->outcome, Outcome(Problem{c.want}));
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(target().string() + ".partial"));
    EXPECT_TRUE(prepared_with.empty());
    reply = [](const Received&) { return Reply::text(200, kRelease); };
  }
}

TEST_F(Site, AGoodFileIsPreparedInAFolderOfTheUsersAlone) {
  struct Case {
    std::string name;
    ambervane_base::Expected<tessary_install::Prepared, Problem> prepared;
    Outcome want;
  };
  const Case cases[] = {
      {"manual",
       tessary_install::Prepared(tessary_install::Manual{target(), Problem{Kind::Unsigned}}),
       Outcome(
           Prepared(tessary_update::flow::prepared::Manual{target(), Problem{Kind::Unsigned}}))},
      {"ready",
       tessary_install::Prepared(
           tessary_install::Ready{target(), "/new/A.app", "/Applications/A.app"}),
       Outcome(Prepared(tessary_update::flow::prepared::Install{target()}))},
      {"unpack fails", ambervane_base::unexpected(Problem{Kind::Unpacked}),
       Outcome(Problem{Kind::Unpacked})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepared_with.clear();
    prepare_answer = c.prepared;
    Job j = job();
    // The announced digest may come in capitals and with blanks around it.
    std::string sha = hex_sha256(kRelease);
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& ch : sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    j.manifest.sha256 = "  " + sha + "\t";
    // An earlier run's leftovers go.
    fs::create_directories(j.folder / "new");
    const auto got = download(j);
    EXPECT_EQ(got, c.want);
    ASSERT_EQ(prepared_with.size(), 1u);
    // Prepare gets the finished file and the update folder itself.
    EXPECT_EQ(prepared_with[0], std::make_pair(target(), j.folder));
    EXPECT_EQ(read_file(target()), kRelease);
    EXPECT_FALSE(fs::exists(j.folder / "new"));
    EXPECT_EQ(j.received->load(), kRelease.size());
    struct stat st {};
    // lstat does not follow a symlink, so the mode checked is the folder's own.
    ASSERT_EQ(::lstat(j.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // Only the last request is checked; it must be the site path plus "/downloads/" and the file
  // name.
  const auto asked = server->received();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().target, "/ambervane/downloads/Ambervane-1.2.0.dmg");
}

TEST_F(Site, ACancelledDownloadNeverHarmsTheNextOne) {
  // The first answer trickles in; the second is whole at once.
  std::atomic<int> calls{0};
  reply = [&](const Received&) {
    Reply r = Reply::text(200, kRelease);
    // fetch_add returns the old count, so only the first request trickles: 16384 bytes every 40
    // ms, about 19 chunks and 0.76 s for 300000 bytes.
    if (calls.fetch_add(1) == 0) {
      r.trickle = 16384;
      r.trickle_every = tessary_testing::Millis(40);
    }
    return r;
  };
  auto events = tessary_sync::channel<window::Event>();
  Job first = job(1);
  // `start` runs the job on its own thread and only reports whether the thread began.
  ASSERT_TRUE(start(first, events.first));
  const auto until =
      std::chrono::steady_clock::now() + tessary_testing::scaled(std::chrono::seconds(60));
  // Waiting for the first bytes makes sure the cancel lands mid-transfer, not before the start.
  while (first.received->load() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(first.received->load(), 0) << "the first download never began";
  first.cancel->store(true);
  // Generation 3 differs from 1, so the two events can be told apart.
  Job second = job(3);
  ASSERT_TRUE(start(second, events.first));
  std::vector<window::Event> got;
  for (int i = 0; i < 2; ++i) {
    auto [e, why] = events.second.recv_timeout(tessary_testing::scaled(std::chrono::seconds(60)));
    ASSERT_TRUE(e);
    got.push_back(std::move(*e));
  }
  // In the order the threads ran: the cancelled one first, then the new one, whole.
  EXPECT_EQ(got[0].generation, 1u);
  EXPECT_EQ(got[0].outcome, Outcome(Problem{Kind::Interrupted}));
  EXPECT_EQ(got[1].generation, 3u);
  EXPECT_TRUE(std::holds_alternative<Prepared>(got[1].outcome));
  // Both jobs write the same target, so a whole file here shows the cancelled one left nothing
  // behind.
  EXPECT_EQ(read_file(target()), kRelease);
  EXPECT_FALSE(fs::exists(target().string() + ".partial"));
}

}  // namespace
}  // namespace ambervane::update::install
