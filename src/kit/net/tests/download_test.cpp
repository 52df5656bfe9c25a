/*
 * Tests the client's file download against a local test server whose replies the fixture's answer
 * method picks by request target. Each test gets a fresh temporary folder from SetUp, which
 * TearDown removes. fetch passes the fixture's cancel flag and a progress recorder to
 * download_with. The checks cover the written file, its size and SHA-256, the progress values,
 * replacing an existing file only on success, error kinds on failure, cancellation and size caps.
 * files() lists what is left in the folder, so a test can assert exactly which files exist and
 * that no partial file remains.
 */
#include "net/download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "loopback.h"
#include "testing/server.h"

namespace tessary_net::testing {
namespace {

namespace fs = std::filesystem;
using error::Kind;
using tessary_testing::Received;
using tessary_testing::Reply;
using tessary_testing::Server;

// Hashes the bytes with OpenSSL's one-shot digest and renders them as lowercase hex, two
// characters per digest byte, so 32 bytes give 64 characters to compare with the hash the download
// reports.
std::string sha256_hex(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  // Two hex digits plus the terminating NUL that snprintf writes.
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file in binary mode; a file that cannot be opened yields an empty string,
  // because the iterator starts at its end.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, std::string_view bytes) {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the caller goes on.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string random_bytes(std::size_t n) {
  // The fixed seed 7 makes the body identical on each run, so a failure can be reproduced; each
  // byte is the low 8 bits of one generator output.
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/download-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Downloads path from the test server to dest, appending each value the progress callback
  // reports to progress_ so tests can check order and the final count.
  client::Result<download::Downloaded> fetch(const std::string& path, const fs::path& dest) {
    return client_->download_with(server_.url(path), dest, cancel_,
                                  [this](std::uint64_t n) { progress_.push_back(n); });
  }

  // Nothing but `keep` is left in the folder (no partial file).
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // Walks into subfolders, so a nested destination shows up as a relative path such as
    // deep/er/update.dmg; folders are left out, so parent folders the download created do not
    // count.
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir_).string());
    }
    // Sorting makes the result independent of directory iteration order.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared before server_, so it is initialised before the server's handler, which reads it
  // through answer, is set up.
  const std::string body_ = random_bytes(300 * 1024);
  Server server_{[this](const Received& r) { return answer(r); }};
  // Built from server_, which is declared and therefore constructed first; the client trusts the
  // server's authority and reads proxy variables from an empty table.
  std::shared_ptr<client::Client> client_ = client_for(server_);
  // Tests set it before a fetch, or from inside the progress callback, to cancel the download.
  std::atomic<bool> cancel_{false};
  std::vector<std::uint64_t> progress_;
  fs::path dir_;

 private:
  // Any target not listed gets a 500 with an empty body.
  Reply answer(const Received& r) {
    if (r.target == "/file") return Reply::text(200, body_);
    if (r.target == "/missing") return Reply::text(404, "not here");
    if (r.target == "/missing-long") return Reply::text(404, std::string(5000, 'e'));
    if (r.target == "/empty") return Reply::text(200, "");
    // Announces 100 bytes, sends 99 and closes, which yields the "99 of 100 bytes" end-of-file
    // error.
    if (r.target == "/short") {
      Reply reply = Reply::text(200, std::string(99, 's'));
      reply.content_length = 100;
      reply.close = true;
      return reply;
    }
    if (r.target == "/overlong") {
      // Chunked with a length that lies: the chunks keep coming past the announced size.
      Reply reply = Reply::text(200, std::string(8 << 20, 'o'));
      reply.chunked = true;
      reply.headers.emplace_back("Content-Length", "100");
      return reply;
    }
    if (r.target == "/gzip") {
      // 50000 identical bytes compress to far fewer bytes on the wire than the 50000 the download
      // must report.
      Reply reply = Reply::text(200, std::string(50000, 'g'));
      reply.gzip = true;
      return reply;
    }
    if (r.target == "/chunked") {
      Reply reply = Reply::text(200, body_);
      reply.chunked = true;
      return reply;
    }
    return Reply::text(500, "");
  }
};

// The folders deep and er do not exist yet; the download must create them, and the last progress
// value must equal the body size.
TEST_F(Download, WritesHashesAndReportsProgress) {
  const fs::path dest = dir_ / "deep" / "er" / "update.dmg";
  auto r = fetch("/file", dest);
  ASSERT_TRUE(r) << r.error().name();
  EXPECT_EQ(r->path, dest);
  EXPECT_EQ(r->size, body_.size());
  EXPECT_EQ(r->sha256, sha256_hex(body_));
  EXPECT_EQ(read_file(dest), body_);
  ASSERT_FALSE(progress_.empty());
  // Progress values are cumulative byte counts, so the test requires them never to decrease.
  EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
  EXPECT_EQ(progress_.back(), body_.size());
  EXPECT_EQ(files(), std::vector<std::string>{"deep/er/update.dmg"});
}

TEST_F(Download, ReplacesAnExistingFileOnlyWhenComplete) {
  const fs::path dest = dir_ / "update.dmg";
  write_file(dest, "old");
  // While the download runs the old file is still in place.
  bool old_seen = true;
  // Each progress report rereads dest; once a read differs from "old", old_seen stays false.
  auto r = client_->download_with(server_.url("/file"), dest, cancel_, [&](std::uint64_t) {
    old_seen = old_seen && read_file(dest) == "old";
  });
  ASSERT_TRUE(r);
  EXPECT_TRUE(old_seen);
  EXPECT_EQ(read_file(dest), body_);

  // A failed download leaves it alone.
  ASSERT_FALSE(fetch("/short", dest));
  EXPECT_EQ(read_file(dest), body_);
}

TEST_F(Download, BodiesOfAnyLengthWithoutAnnouncedSize) {
  const fs::path dest = dir_ / "f";
  auto r = fetch("/chunked", dest);
  ASSERT_TRUE(r) << r.error().name();
  EXPECT_EQ(read_file(dest), body_);
  // A gzip body is not compared with its length on the wire.
  r = fetch("/gzip", dest);
  ASSERT_TRUE(r) << r.error().name();
  // The decoded length of 50000 is reported, not the compressed byte count.
  EXPECT_EQ(r->size, 50000u);
  // An empty body makes an empty file without any progress report.
  progress_.clear();
  r = fetch("/empty", dest);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size, 0u);
  EXPECT_EQ(r->sha256, sha256_hex(""));
  EXPECT_TRUE(progress_.empty());
}

TEST_F(Download, FailuresLeaveNoPartialFile) {
  struct Case {
    const char* path;
    Kind kind;
    std::string text;
  };
  // A short error body becomes the error text; the 5000-byte body is expected to leave the text
  // empty.
  const Case cases[] = {
      {"/missing", Kind::Http, "not here"},
      {"/missing-long", Kind::Http, ""},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.path, dir_ / "f");
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
    EXPECT_EQ(r.error().text, c.text) << c.path;
    // Checked outside the table because both cases are 404.
    EXPECT_EQ(r.error().status, 404);
  }
  auto r = fetch("/short", dir_ / "f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Io);
  ASSERT_TRUE(r.error().io);
  EXPECT_EQ(r.error().io->kind, error::IoKind::UnexpectedEof);
  // The message has the form received of announced bytes.
  EXPECT_EQ(r.error().io->message, "99 of 100 bytes");
  // Checked once after all three failures, so none of them may leave a final or partial file.
  EXPECT_TRUE(files().empty());
}

TEST_F(Download, StopsAsSoonAsMoreThanTheAnnouncedSizeArrives) {
  auto r = fetch("/overlong", dir_ / "f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Io);
  // The same length mismatch as a short body: received of announced bytes.
  ASSERT_TRUE(r.error().io);
  EXPECT_EQ(r.error().io->kind, error::IoKind::UnexpectedEof);
  // Only the suffix is fixed, because the received count depends on where the first chunk past 100
  // bytes ends.
  EXPECT_TRUE(r.error().io->message.ends_with(" of 100 bytes")) << r.error().io->message;
  // Cut off at the first chunk past the size, long before the 8 MiB the server offers.
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(Download, CallersCapBodiesOfUnknownLength) {
  // The fifth argument caps the byte count; the chunked reply announces no length, so the cap can
  // only trip while receiving: one byte under the body size fails with TooLarge, echoing the cap
  // as limit.
  auto r = client_->download_with(server_.url("/chunked"), dir_ / "f", cancel_, nullptr,
                                  body_.size() - 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::TooLarge);
  EXPECT_EQ(r.error().limit, body_.size() - 1);
  EXPECT_TRUE(files().empty());
  // A cap equal to the body size succeeds, so a body exactly at the cap is allowed.
  r = client_->download_with(server_.url("/chunked"), dir_ / "f", cancel_, nullptr, body_.size());
  ASSERT_TRUE(r) << r.error().name();
}

TEST_F(Download, CancelStopsAtTheNextChunk) {
  const fs::path dest = dir_ / "f";
  write_file(dest, "old");
  // With the flag set before the call, no request reaches the server.
  cancel_ = true;
  auto r = fetch("/file", dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Cancelled);
  EXPECT_EQ(server_.received().size(), 0u);

  cancel_ = false;
  // Cancels from the first progress report; the old file must stay, and only f may remain, with no
  // f.partial.
  r = client_->download_with(server_.url("/file"), dest, cancel_,
                             [this](std::uint64_t) { cancel_ = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Cancelled);
  EXPECT_EQ(read_file(dest), "old");
  EXPECT_EQ(files(), std::vector<std::string>{"f"});
}

TEST_F(Download, NeverWritesThroughALinkAtThePartialPath) {
  const fs::path target = dir_ / "victim";
  write_file(target, "precious");
  // The partial path is a symlink to another file; the download must fail with Disk, leave the
  // target's contents unchanged and not create f.
  fs::create_symlink(target, dir_ / "f.partial");
  auto r = fetch("/file", dir_ / "f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Disk);
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "f"));
}

TEST_F(Download, RequestFailuresPassThrough) {
  auto config = config_for(server_);
  // A disabled client fails in the request layer, and that kind is passed through unchanged.
  config.enabled = false;
  auto r = client::Client::make(config)->download_with(server_.url("/file"), dir_ / "f", cancel_,
                                                       nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Disabled);
  EXPECT_TRUE(files().empty());
  // The partial name appends .partial to the full file name, extension included.
  EXPECT_EQ(download::partial_path("/a/update.dmg"), fs::path("/a/update.dmg.partial"));
}

}  // namespace
}  // namespace tessary_net::testing
