/*
 * Tests receive, which copies a body from a Reader to a Writer while holding it to an announced
 * size and a SHA-256, and verify, which checks a file on disk through FileReader. Script and Keep
 * are scripted fakes of the reader and the writer, so each case can inject read errors (as errno
 * values), a short or long body, or a failing write or flush, and then check the problem kind,
 * what reached the writer and the progress reports.
 */
#include "update/receive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "testing/digest.h"

namespace tessary_update::receive {
namespace {

using tessary_testing::hex_sha256;

using Kind = Problem::Kind;

// Upper-cases ASCII letters only, enough for a hex digest.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Hands out its text in pieces, with scripted errors (an errno) in between.
class Script final : public Reader {
 public:
  struct Piece {
    std::string bytes;
    int error = 0;
  };
  explicit Script(std::deque<Piece> pieces) : pieces_(std::move(pieces)) {}
  // An empty script reports 0, the end of the stream; an error piece is returned once as its errno
  // and removed, and a byte piece is copied up to out.size(), so one piece can span several reads
  // but one read never spans two pieces.
  ambervane_base::Expected<std::size_t, int> read(std::span<char> out) override {
    ++reads;
    if (pieces_.empty()) return std::size_t{0};
    Piece& p = pieces_.front();
    if (p.error != 0) {
      const int e = p.error;
      pieces_.pop_front();
      return ambervane_base::unexpected(e);
    }
    const std::size_t n = std::min(out.size(), p.bytes.size());
    std::copy_n(p.bytes.data(), n, out.data());
    p.bytes.erase(0, n);
    if (p.bytes.empty()) pieces_.pop_front();
    return n;
  }
  int reads = 0;

 private:
  std::deque<Piece> pieces_;
};

class Keep final : public Writer {
 public:
  explicit Keep(bool fail_write = false, bool fail_flush = false)
      : fail_write_(fail_write), fail_flush_(fail_flush) {}
  // A failing writer reports ENOSPC and keeps nothing; a failing flush reports EIO and leaves
  // flushed false.
  ambervane_base::Expected<void, int> write(std::span<const char> bytes) override {
    if (fail_write_) return ambervane_base::unexpected(ENOSPC);
    kept.append(bytes.data(), bytes.size());
    return {};
  }
  ambervane_base::Expected<void, int> flush() override {
    if (fail_flush_) return ambervane_base::unexpected(EIO);
    flushed = true;
    return {};
  }
  std::string kept;
  bool flushed = false;

 private:
  bool fail_write_, fail_flush_;
};

TEST(Receive, ReadersAndWriters) {
  const std::string body(600000, 'x');  // three reads of 256 KiB at most
  const std::string sha = hex_sha256(body);
  struct Case {
    std::string name;
    std::deque<Script::Piece> pieces;
    std::uint64_t size;
    std::string sha256;
    bool fail_write = false;
    bool fail_flush = false;
    std::optional<Kind> problem;  // none: success
  };
  // The digest is compared without regard to case but not trimmed; one extra byte is Damaged while
  // one missing byte is Interrupted; EINTR is retried, another errno ends the receive as
  // Interrupted, and a failed write or flush is Disk.
  const Case cases[] = {
      {"whole body", {{body}}, body.size(), sha, false, false, std::nullopt},
      {"upper-case digest", {{body}}, body.size(), upper(sha), false, false, std::nullopt},
      {"blanks around the digest do not match",
       {{body}},
       body.size(),
       " " + sha,
       false,
       false,
       Kind::Damaged},
      {"interrupted reads are retried",
       {{"ab"}, {"", EINTR}, {"c"}},
       3,
       hex_sha256("abc"),
       false,
       false,
       std::nullopt},
      {"empty stream of size 0", {}, 0, hex_sha256(""), false, false, std::nullopt},
      {"one byte too long", {{body + "y"}}, body.size(), sha, false, false, Kind::Damaged},
      {"one byte short", {{body.substr(1)}}, body.size(), sha, false, false, Kind::Interrupted},
      {"wrong digest", {{body}}, body.size(), hex_sha256("other"), false, false, Kind::Damaged},
      {"read error",
       {{"ab"}, {"", ECONNRESET}},
       3,
       hex_sha256("abc"),
       false,
       false,
       Kind::Interrupted},
      {"writer fails", {{body}}, body.size(), sha, true, false, Kind::Disk},
      {"flush fails", {{body}}, body.size(), sha, false, true, Kind::Disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script from(c.pieces);
    Keep to(c.fail_write, c.fail_flush);
    std::vector<std::uint64_t> seen;
    // The cancel flag stays false, so every case runs until the stream or an error ends it.
    const std::atomic<bool> cancel{false};
    const auto got =
        receive(from, to, c.size, c.sha256, cancel, [&](std::uint64_t n) { seen.push_back(n); });
    if (c.problem) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, *c.problem);
    } else {
      EXPECT_TRUE(got);
      EXPECT_TRUE(to.flushed);
    }
    // Never more than the announced size reaches the writer, and progress only counts up.
    EXPECT_LE(to.kept.size(), c.size);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    if (!seen.empty()) {
      // The last progress report equals the bytes the writer kept.
      EXPECT_EQ(seen.back(), to.kept.size());
    }
  }
}

TEST(Receive, ACancelBeforeTheFirstReadReadsNothing) {
  Script from({{"abc"}});
  Keep to;
  const std::atomic<bool> cancel{true};
  // The flag is already set, so the receive stops as Interrupted before asking the reader for any
  // bytes.
  const auto got = receive(from, to, 3, hex_sha256("abc"), cancel, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::Interrupted);
  EXPECT_EQ(from.reads, 0);
}

TEST(Verify, AFileOnDisk) {
  char name[] = "/tmp/verify-XXXXXX";
  // mkstemp replaces the XXXXXX in place, so name holds the created file's path for the reads and
  // the unlink below.
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "hello", 5), 5);
  ::close(fd);
  {
    auto file = FileReader::open(name);
    ASSERT_TRUE(file);
    EXPECT_TRUE(verify(*file, 5, hex_sha256("hello")));
  }
  {
    auto file = FileReader::open(name);
    ASSERT_TRUE(file);
    const auto got = verify(*file, 5, hex_sha256("hellO"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::Damaged);
  }
  ::unlink(name);
  // After the unlink, opening the same path fails.
  EXPECT_FALSE(FileReader::open(name));
}

}  // namespace
}  // namespace tessary_update::receive
