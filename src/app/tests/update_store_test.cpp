/*
 * Tests the update files on disk. `said` is checked to give one sentence per problem kind. The
 * record file must load as empty for anything unusable, and be rewritten whole through
 * `change_record` even with two concurrent writers. The offer file must be replaced by a rename
 * and read back equal. The readers must refuse FIFOs, endless devices and oversized files without
 * blocking. `put` writes raw bytes and `contents` reads them back for exact text comparisons.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "app/update/said.h"
#include "app/update/store.h"
#include "base/json.h"
#include "store/json_store.h"
#include "update_fixture.h"

namespace ambervane::update {
namespace {

using tessary_update::problem::Problem;
using tessary_update::version::Version;
using testing::TempDir;

// Writes the exact bytes in binary mode, replacing any earlier content. A byte-order mark or an
// invalid byte goes to disk unchanged.
void put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The "<missing>" marker makes a failed read show up in a comparison instead of equalling an
// expected text.
std::string contents(const fs::path& path) {
  return read_file(path).value_or("<missing>");
}

TEST(Said, OneSentencePerProblem) {
  using K = Problem::Kind;
  // NotBundle and Unsigned share one sentence. `read_only` puts its path into the sentence.
  const std::pair<Problem, const char*> cases[] = {
      {Problem{K::Offline}, "Can't reach the update server."},
      {Problem{K::Unreadable}, "The update server answered something unexpected."},
      {Problem{K::Missing}, "The update file is not on the server."},
      {Problem{K::Interrupted}, "The download was interrupted."},
      {Problem{K::Damaged}, "The downloaded file does not match the update."},
      {Problem{K::Disk}, "Can't write the update to the disk."},
      {Problem{K::Unpacked}, "The downloaded disk image does not open."},
      {Problem{K::Signature}, "The new version is not signed by its developer."},
      {Problem{K::NotBundle}, "This copy of Ambervane can't replace itself."},
      {Problem{K::Translocated}, "Move Ambervane to Applications, then update."},
      {Problem::read_only("/Applications"), "Ambervane can't replace itself in /Applications."},
      {Problem{K::Unsigned}, "This copy of Ambervane can't replace itself."},
  };
  // Compares against the exact text, punctuation included.
  for (const auto& [problem, text] : cases) EXPECT_EQ(said(problem), text);
}

// Each unusable file loads as the default Record. Callers therefore never see an error, only an
// empty record.
TEST(RecordStore, LoadGivesTheEmptyRecordForAnythingUnusable) {
  TempDir dir;
  const fs::path path = dir.path() / kRecordFile;
  EXPECT_EQ(Store::load(path), Record{});  // missing
  const std::pair<const char*, std::string> unusable[] = {
      {"empty", ""},
      {"array", "[]"},
      {"bom", "\xEF\xBB\xBF{\"lastCheck\":5.0,\"skipped\":null}"},
      {"not utf-8", "{\"lastCheck\":5.0,\"skipped\":\"\xC0\"}"},
      {"truncated", "{\"lastCheck\":5."},
  };
  for (const auto& [name, bytes] : unusable) {
    put(path, bytes);
    EXPECT_EQ(Store::load(path), Record{}) << name;
  }
  fs::remove(path);
  // Opening a directory as the record must also give the empty record, not throw.
  fs::create_directory(path);  // a folder in its place cannot be read
  EXPECT_EQ(Store::load(path), Record{});
}

// `change_record` loads, applies the change and writes the whole record back. It creates the
// missing "sub" folder. The keys come in a fixed order, and a whole number keeps its ".0", as with
// 7.0.
TEST(RecordStore, ChangeKeepsTheOtherFieldAndWritesTheExactText) {
  TempDir dir;
  const fs::path path = dir.path() / "sub" / kRecordFile;
  ASSERT_TRUE(change_record(path, [](Record& r) { r.last_check = 1765843200.5; }));
  EXPECT_EQ(contents(path), "{\"lastCheck\":1765843200.5,\"skipped\":null}");
  ASSERT_TRUE(change_record(path, [](Record& r) { r.skipped = Version::parse("0.2.0"); }));
  EXPECT_EQ(contents(path), "{\"lastCheck\":1765843200.5,\"skipped\":\"0.2.0\"}");
  // A broken file is replaced by a whole record at the next write.
  put(path, "{\"lastCheck\":");
  ASSERT_TRUE(change_record(path, [](Record& r) { r.last_check = 7.0; }));
  EXPECT_EQ(contents(path), "{\"lastCheck\":7.0,\"skipped\":null}");
  // Nothing but the record is left in the folder.
  std::size_t entries = 0;
  // Exactly one entry means the write left no temporary file beside the record.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(RecordStore, AFailedWriteLeavesThePreviousFile) {
  TempDir dir;
  put(dir.path() / "file", "x");
  // The parent "file" is a regular file, so no folder can be made there. The write fails and
  // reports false.
  EXPECT_FALSE(change_record(dir.path() / "file" / kRecordFile, [](Record&) {}));
  EXPECT_EQ(contents(dir.path() / "file"), "x");
}

TEST(RecordStore, TwoWritersNeverLeaveATornFile) {
  // The menu-bar process records checks while the update window records a skip; a reader must
  // always find one whole record.
  TempDir dir;
  const fs::path path = dir.path() / kRecordFile;
  // Writes a first record so that a missing file, which the reader counts as torn, cannot happen
  // at the start.
  ASSERT_TRUE(change_record(path, [](Record&) {}));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const auto bytes = read_file(path);
      // A missing file and text that does not parse both count as torn.
      if (!bytes || !ambervane_base::json::parse(*bytes)) ++torn;
    }
  });
  std::thread a([&] {
    // Each writer changes a different field 300 times, so lost updates are possible, but every
    // file on disk must still be whole.
    for (int i = 0; i < 300; ++i) change_record(path, [i](Record& r) { r.last_check = i; });
  });
  std::thread b([&] {
    for (int i = 0; i < 300; ++i) {
      change_record(path, [](Record& r) { r.skipped = Version::parse("1.2.3-rc.1"); });
    }
  });
  a.join();
  b.join();
  // `done` is set only after both writers have joined, so the reader covers the whole time of
  // writing.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(OfferStore, WritesThroughARenameAndReadsBack) {
  TempDir dir;
  const fs::path path = dir.path() / "data" / kOfferFile;
  const std::string body =
      "{\"schema\":1,\"platform\":\"macos\",\"target\":\"prod\",\"version\":\"0.2.0\","
      "\"file\":\"A.dmg\",\"size\":10,\"sha256\":\"" +
      std::string(64, 'c') + "\"}";
  // Parses the same JSON shape the release site serves. The test needs it to succeed before it can
  // build an Offer.
  const auto manifest = tessary_update::manifest::Manifest::read(body, {});
  ASSERT_TRUE(manifest);
  const Offer offer{*manifest, tessary_update::check::changes(*manifest)};
  ASSERT_TRUE(write_offer(path, offer));
  EXPECT_EQ(contents(path), offer.to_text());
  EXPECT_EQ(read_offer(path), offer);

  // A reader holding the old file keeps reading the old bytes: the new one is another file.
  std::ifstream held(path, std::ios::binary);
  Offer later = offer;
  later.manifest.version = "0.3.0";
  ASSERT_TRUE(write_offer(path, later));
  std::string old((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old, offer.to_text());
  EXPECT_EQ(read_offer(path)->manifest.version, "0.3.0");

  // A byte-order mark makes an offer unreadable, as with the record. A missing file and a write
  // under a regular file both fail without throwing.
  put(path, "\xEF\xBB\xBF" + offer.to_text());
  EXPECT_FALSE(read_offer(path));
  EXPECT_FALSE(read_offer(dir.path() / "missing.json"));
  put(dir.path() / "file", "x");
  EXPECT_FALSE(write_offer(dir.path() / "file" / kOfferFile, offer));
}

// What `read` gives, on a thread of its own; none when it has not returned within ten seconds
// (the thread is then left behind, blocked, holding only its own copies).
template <class T>
std::optional<T> within(std::function<T()> read) {
  // The promise is shared, so a detached thread still blocked after the 10-second wait keeps it
  // alive and can set it later without touching freed memory.
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  // `read` is moved into the thread; the caller keeps nothing the thread uses.
  std::thread([promise, read = std::move(read)] { promise->set_value(read()); }).detach();
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST(UpdateFiles, OnlyRegularFilesOfAtMostTheCapAreRead) {
  // The FIFO comes first: a reader that blocks on it never gets to the endless device.
  TempDir dir;
  // Opening a FIFO for reading blocks until a writer appears, and no writer ever comes.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  put(dir.path() / "big", "{\"lastCheck\":5.0,\"skipped\":null}");
  // The file keeps a valid record at its start but is extended with zero bytes to one byte over
  // the cap.
  fs::resize_file(dir.path() / "big", tessary_store::json::kMaxFileBytes + 1);
  for (const char* name : {"fifo", "zero", "big"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir.path() / name;
    // Each of the three readers must refuse each path within ten seconds: raw bytes give none, the
    // record loads empty, and the offer gives none.
    const auto bytes = within<std::optional<std::string>>([path] { return read_file(path); });
    ASSERT_TRUE(bytes) << "the read blocked";
    EXPECT_EQ(*bytes, std::nullopt);
    const auto record = within<Record>([path] { return Store::load(path); });
    ASSERT_TRUE(record) << "the record's load blocked";
    EXPECT_EQ(*record, Record{});
    const auto offer = within<std::optional<Offer>>([path] { return read_offer(path); });
    ASSERT_TRUE(offer) << "the offer's read blocked";
    EXPECT_EQ(*offer, std::nullopt);
  }
}

}  // namespace
}  // namespace ambervane::update
