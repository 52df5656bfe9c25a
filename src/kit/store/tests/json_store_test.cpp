/*
 * Exercises the JSON store against real files, each test in a fresh temporary folder from the
 * StoreTest fixture. Files are planted raw with put and checked with slurp and names, so every
 * test can assert exactly which entries exist afterwards. Reads go through read_rec, which decodes
 * a one-field record and pins the clock to fixed_now so set-aside names come out the same on every
 * run. Writing tests also read the process-wide CALLS counter and fork children, either to get a
 * process id that no longer runs or to kill a writer mid-write.
 */
#include "store/json_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "testing/slowdown.h"

namespace tessary_store::json {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// 2026-03-09 14:05:07 UTC.
std::chrono::system_clock::time_point fixed_now() {
  // Built from calendar parts in UTC, which is what utc_stamp formats, so the stamp in expected
  // copy names does not depend on the local time zone.
  return sys_days{std::chrono::year{2026} / 3 / 9} + 14h + 5min + 7s;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/store-test-XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl then holds the created folder's path; a failed
    // ASSERT in SetUp stops the test.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path put(const std::string& name, std::string_view bytes) {
    const fs::path p = dir_ / name;
    // The temporary ofstream is closed at the end of the full expression, so the file is complete
    // before anything reads it.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Sorted so that comparisons with expected lists do not depend on directory order.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

struct Rec {
  // Rec{} is the fallback that read returns on any problem or missing file, so tests compare
  // against it to tell a fallback from a decoded value.
  std::int64_t n = -1;
  bool operator==(const Rec&) const = default;
};

ambervane_base::Expected<Rec, std::string> decode_rec(const ambervane_base::json::Value& v) {
  // Every kind of refusal gives the same text, which then becomes the broken reason tests expect.
  if (!v.is_object() || !v.contains("n") || !v["n"].is_number_integer()) {
    return ambervane_base::unexpected(std::string("missing field n"));
  }
  return Rec{v["n"].get<std::int64_t>()};
}

Read<Rec> read_rec(const fs::path& p) {
  return read<Rec>(p, decode_rec, Rec{}, fixed_now);
}

TEST_F(StoreTest, ReadsGoodFilesAndMissingOnesWithoutProblem) {
  // A missing file reaches load's ENOENT branch, which yields an empty Loaded: the fallback with
  // no problem.
  EXPECT_EQ(read_rec(dir_ / "missing.json").record, Rec{});
  EXPECT_FALSE(read_rec(dir_ / "missing.json").problem);

  const std::pair<const char*, const char*> good[] = {
      {"plain", "{\"n\": 4}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"n\": 4}"},
      {"trailing blanks", "{\"n\": 4}\n \t\r\n"},
  };
  for (const auto& [what, bytes] : good) {
    SCOPED_TRACE(what);
    // Each case overwrites good.json, so the single name at the end shows that no good file was
    // copied aside.
    const auto r = read_rec(put("good.json", bytes));
    EXPECT_EQ(r.record, Rec{4});
    EXPECT_FALSE(r.problem);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"good.json"});
}

TEST_F(StoreTest, UnreadableFileGivesDefaultAndTheSystemText) {
  fs::create_directory(dir_ / "settings.json");
  const auto r = read_rec(dir_ / "settings.json");
  EXPECT_EQ(r.record, Rec{});
  ASSERT_TRUE(r.problem);
  // read_bytes reports EISDIR and io_error turns it into the system text plus the number.
  EXPECT_EQ(*r.problem, Problem(Unreadable{"Is a directory (os error 21)"}));
}

// Runs the read on its own thread so that a reader that blocks fails the test instead of hanging
// it; the blocked thread is left behind.
std::optional<Read<Rec>> read_within(const fs::path& p, std::chrono::milliseconds limit) {
  // Held in a shared_ptr so that the detached thread keeps the promise alive even if the test has
  // already given up on it.
  auto promise = std::make_shared<std::promise<Read<Rec>>>();
  auto result = promise->get_future();
  std::thread([promise, p] { promise->set_value(read_rec(p)); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST_F(StoreTest, HostileFilesAreUnreadableAtOnceAndNothingIsSetAside) {
  // Pads the pad string's value with x's, inserted before its closing quote and brace, until the
  // whole text is exactly kMaxFileBytes: valid JSON at the cap, which must still be read.
  const std::string padded = [] {
    std::string s = "{\"n\": 4, \"pad\": \"\"}";
    s.insert(s.size() - 2, kMaxFileBytes - s.size(), 'x');
    return s;
  }();
  ASSERT_EQ(padded.size(), kMaxFileBytes);
  // One byte over the cap; fstat's size rejects it before any byte is read.
  const std::string over_cap = std::string(kMaxFileBytes + 1, ' ');

  // A FIFO opened without O_NONBLOCK would wait for a writer; here the open returns at once and
  // fstat shows it is not a regular file.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
  // The link is followed to a character device, which is refused by type; reading it would never
  // reach an end.
  fs::create_symlink("/dev/zero", dir_ / "zero.json");
  fs::create_directory(dir_ / "folder.json");
  // Two links pointing at each other make open fail with ELOOP.
  fs::create_symlink(dir_ / "loop-b.json", dir_ / "loop-a.json");
  fs::create_symlink(dir_ / "loop-a.json", dir_ / "loop-b.json");
  put("over.json", over_cap);
  put("under.json", padded);
  put("real.json", "{\"n\": 7}");
  fs::create_symlink(dir_ / "real.json", dir_ / "linked.json");
  // Taken after all planting, so any new entry afterwards would mean a copy was set aside.
  const auto before = names();

  struct Case {
    const char* file;
    std::optional<std::string> unreadable;  // none: reads without a problem
    Rec record;
  };
  const Case cases[] = {
      {"fifo.json", "not a regular file", Rec{}},
      {"zero.json", "not a regular file", Rec{}},
      {"folder.json", "Is a directory (os error 21)", Rec{}},
      {"loop-a.json", "Too many levels of symbolic links (os error 40)", Rec{}},
      {"over.json", "larger than 4194304 bytes", Rec{}},
      {"under.json", std::nullopt, Rec{4}},
      {"linked.json", std::nullopt, Rec{7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A blocked read never ends. The limit is many times what the largest file here takes, so it
    // tells a hang from a slow machine and nothing else.
    const auto r = read_within(dir_ / c.file, tessary_testing::scaled(60000ms));
    ASSERT_TRUE(r) << "the read blocked";
    EXPECT_EQ(r->record, c.record);
    if (c.unreadable) {
      EXPECT_EQ(r->problem, std::optional<Problem>(Unreadable{*c.unreadable}));
    } else {
      EXPECT_FALSE(r->problem);
    }
  }
  EXPECT_EQ(names(), before) << "no copy is set aside from a file that is not read";
}

TEST_F(StoreTest, BlankFilesAreBrokenWithoutACopy) {
  // Empty, whitespace only, a byte-order mark only, and a mark followed by whitespace: after the
  // mark is skipped each rest is blank, so load reports Broken without putting anything aside.
  for (const char* bytes : {"", "  \n\t\r\n", "\xEF\xBB\xBF", "\xEF\xBB\xBF \n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
    const auto r = read_rec(put("settings.json", bytes));
    ASSERT_TRUE(r.problem);
    const auto* broken = std::get_if<Broken>(&*r.problem);
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->backup);
    // The parse still fails, so with_line still rewrites the parser's byte position into a line
    // and column.
    EXPECT_NE(broken->reason.find(" at line "), std::string::npos) << broken->reason;
  }
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(StoreTest, BrokenFileIsCopiedOnceWithItsWholeBytes) {
  const std::string bytes = "\xEF\xBB\xBF{\"n\": 4,\n  oops}";
  const fs::path p = put("settings.json", bytes);
  const auto first = read_rec(p);
  // Later, even in another second, the same bytes are not copied again.
  const auto second = read<Rec>(p, decode_rec, Rec{}, [] { return fixed_now() + 3600s; });
  ASSERT_TRUE(first.problem);
  const auto& broken = std::get<Broken>(*first.problem);
  const fs::path want = dir_ / ("settings.broken-20260309-140507-" + content_hash(bytes) + ".json");
  EXPECT_EQ(broken.backup, std::optional<fs::path>(want));
  EXPECT_EQ(slurp(want), bytes);
  EXPECT_EQ(slurp(p), bytes) << "the broken file stays in place";
  EXPECT_EQ(second.problem, first.problem);
  // The broken file and its one copy.
  EXPECT_EQ(names().size(), 2u);
  EXPECT_EQ(broken.reason.substr(broken.reason.find(" at line ")), " at line 2 column 3");
  EXPECT_EQ(broken.reason.find("oops"), std::string::npos) << "the input is never quoted";
}

TEST_F(StoreTest, ParseReasonsNameLineAndColumn) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"n\": 1} x", " at line 1 column 10"},
      {"{\"n\": 1}\n\n  }", " at line 3 column 3"},
      {"{\"n\":", " at line 1 column 6"},
      {"{\n", " at line 2 column 1"},
  };
  for (const auto& [bytes, where] : cases) {
    SCOPED_TRACE(bytes);
    const auto r = read_rec(put("day.json", bytes));
    ASSERT_TRUE(r.problem);
    const std::string& reason = std::get<Broken>(*r.problem).reason;
    ASSERT_NE(reason.find(" at line "), std::string::npos) << reason;
    EXPECT_EQ(reason.substr(reason.find(" at line ")), where);
  }
}

TEST_F(StoreTest, ValuesThatAreNotRecordsAreBrokenAndCopied) {
  // Both values parse, so read sends them through broken_record; the bytes are not blank, so each
  // gets a copy.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"n\": \"four\"}", "missing field n"},
      {"{\"n\": 1, \"n\": 2}", "duplicate key"},
  };
  for (const auto& [bytes, reason] : cases) {
    SCOPED_TRACE(bytes);
    const auto r = read_rec(put("day.json", bytes));
    EXPECT_EQ(r.record, Rec{});
    ASSERT_TRUE(r.problem);
    const auto& broken = std::get<Broken>(*r.problem);
    EXPECT_EQ(broken.reason, reason);
    ASSERT_TRUE(broken.backup);
    EXPECT_EQ(slurp(*broken.backup), bytes);
  }
}

TEST_F(StoreTest, SetAsideNamesKeepTheExtension) {
  // All four copy the same bytes, so the hash is the same; the name splits at its last dot unless
  // that dot is the first character, so ".hidden" keeps no extension and "day.tar.gz" keeps only
  // ".gz".
  const std::pair<const char*, const char*> cases[] = {
      {"settings.json", "settings.broken-20260309-140507-296230c0.json"},
      {"settings", "settings.broken-20260309-140507-296230c0"},
      {".hidden", ".hidden.broken-20260309-140507-296230c0"},
      {"day.tar.gz", "day.tar.broken-20260309-140507-296230c0.gz"},
  };
  for (const auto& [name, copy] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(put_aside(dir_ / name, "a", fixed_now), std::optional<fs::path>(dir_ / copy));
  }
  // ".." is not a plain file name, so nothing is created.
  EXPECT_EQ(put_aside(dir_ / "..", "a", fixed_now), std::nullopt);
  // Pinned so that any change to content_hash shows here; such a change would also stop existing
  // copies from matching the suffix search.
  EXPECT_EQ(content_hash(""), "4fd0bfc1");
}

// Whatever already holds a set-aside name, the broken bytes end up in a regular file of their own.
TEST_F(StoreTest, SetAsideCopiesThePastEntriesThatAreNotTheseBytes) {
  const std::string bytes = "{\"n\": oops}";
  const std::string hash = content_hash(bytes);
  const std::string same_second = "settings.broken-20260309-140507-" + hash + ".json";
  const std::string earlier = "settings.broken-20250101-000000-" + hash + ".json";
  const fs::path elsewhere = put("elsewhere", bytes);

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;  // at the name of this second
  };
  const Case cases[] = {
      {"a link to the same bytes", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"other bytes with the same hash in the name",
       [](const fs::path& at) { std::ofstream(at, std::ios::binary) << "{\"other\": 1}"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path planted = dir_ / same_second;
    // Whatever is planted at this second's name makes the first exclusive open fail with EEXIST,
    // so put_aside moves on to the count "-2".
    c.plant(planted);
    // The same kind of thing under an earlier time does not count as a copy either.
    c.plant(dir_ / earlier);
    const auto copy = put_aside(dir_ / "settings.json", bytes, fixed_now);
    ASSERT_TRUE(copy);
    // The count sits between stamp and hash, so the name still matches the search pattern.
    EXPECT_EQ(copy->filename().string(), "settings.broken-20260309-140507-2-" + hash + ".json");
    EXPECT_FALSE(fs::is_symlink(*copy));
    EXPECT_EQ(slurp(*copy), bytes);
    // The real copy is found again, and the planted entries are left as they were.
    EXPECT_EQ(put_aside(dir_ / "settings.json", bytes, fixed_now), copy);
    // symlink_status checks the planted entry itself, so a link counts as present whatever it
    // points at.
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted)));
    // Cleared so the next case starts with no copy to find.
    fs::remove_all(planted);
    fs::remove_all(dir_ / earlier);
    fs::remove(*copy);
  }
}

TEST(ProblemDebug, Forms) {
  // quoted escapes inner quotes, as the second form shows.
  EXPECT_EQ(debug(Problem(Unreadable{"Permission denied (os error 13)"})),
            "Unreadable(\"Permission denied (os error 13)\")");
  EXPECT_EQ(debug(Problem(Broken{"trailing \"x\"", fs::path("/a/s.broken-1.json")})),
            "Broken(Broken { reason: \"trailing \\\"x\\\"\", backup: Some(\"/a/s.broken-1.json\") "
            "})");
  EXPECT_EQ(debug(Problem(Broken{"syntax error at line 1 column 1", std::nullopt})),
            "Broken(Broken { reason: \"syntax error at line 1 column 1\", backup: None })");
  EXPECT_EQ(io_error(13).text, "Permission denied (os error 13)");
}

TEST_F(StoreTest, WriteAtomicCreatesFoldersAndReplacesTheFile) {
  const fs::path p = dir_ / "a" / "b" / "day.json";
  ASSERT_TRUE(write_atomic(p, "{\n  \"n\": 1\n}"));
  ASSERT_TRUE(write_atomic(p, "{\n  \"n\": 2\n}"));
  EXPECT_EQ(slurp(p), "{\n  \"n\": 2\n}");
  // Only day.json remains: each temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator{}), 1);

  // plain_name refuses "..", so the call fails before creating the folder "x".
  const auto bad = write_atomic(dir_ / "x" / "..", "{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "no file name");
  EXPECT_FALSE(write_atomic(fs::path(), "{}"));
}

TEST_F(StoreTest, TemporaryNamesCountUpAndPlantedLinksAreSkipped) {
  const fs::path victim = put("victim", "keep");
  // The value the next write_atomic will take first.
  const std::uint32_t next = CALLS.load();
  const std::string planted =
      "day.json." + std::to_string(::getpid()) + "-" + std::to_string(next) + ".tmp";
  // The exclusive open without following links fails with EEXIST on this link, so the write moves
  // on to the next counter value instead of writing through to victim.
  fs::create_symlink(victim, dir_ / planted);
  ASSERT_TRUE(write_atomic(dir_ / "day.json", "new"));
  // Two values were taken: the refused name and the one that was used.
  EXPECT_EQ(CALLS.load(), next + 2) << "the planted name is passed over";
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(slurp(dir_ / "day.json"), "new");
  // Left in place because its id is this process's own, which process_gone never counts as gone.
  EXPECT_TRUE(fs::is_symlink(dir_ / planted));
}

// A process id that no longer runs: a child that has exited and been reaped.
pid_t gone_pid() {
  const pid_t child = ::fork();
  // The child exits at once and waitpid reaps it, after which signal 0 to that id reports ESRCH.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(StoreTest, WriteRemovesOnlyTheTemporariesOfDeadWritersOfThatTarget) {
  const std::string dead = std::to_string(gone_pid());
  // The parent still runs, so signal 0 succeeds or is refused, and neither counts as gone.
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  // Only <target>.<dead id>-<digits>.tmp goes; another target's name, a non-digit or missing
  // counter, a different ending, a set-aside copy and this process's own files stay.
  const std::pair<std::string, bool> planted[] = {
      {"day.json." + dead + "-0.tmp", true},
      {"day.json." + dead + "-4711.tmp", true},
      {"day.json." + alive + "-0.tmp", false},
      {"day.json." + self + "-99999.tmp", false},
      {"settings.json." + dead + "-0.tmp", false},
      {"day.json." + dead + "-x.tmp", false},
      {"day.json." + dead + ".tmp", false},
      {"day.json." + dead + "-0.tmp.keep", false},
      {"day.json.broken-20260309-140507-00000000.json", false},
  };
  for (const auto& [name, removed] : planted) put(name, "partial");
  ASSERT_TRUE(write_atomic(dir_ / "day.json", "new"));
  for (const auto& [name, removed] : planted) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::exists(dir_ / name), !removed);
  }
  EXPECT_EQ(slurp(dir_ / "day.json"), "new");
}

TEST_F(StoreTest, FailedWriteLeavesTargetAndNoTemporary) {
  // Renaming a file over a non-empty folder fails after the temporary file was written.
  fs::create_directories(dir_ / "day.json" / "inside");
  const auto r = write_atomic(dir_ / "day.json", "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("(os error "), std::string::npos) << r.error().text;
  // No temporary file is left beside the folder.
  EXPECT_EQ(names(), std::vector<std::string>{"day.json"});
  EXPECT_TRUE(fs::is_directory(dir_ / "day.json" / "inside"));
}

TEST_F(StoreTest, NoDescriptorStaysOpen) {
  auto open_count = [] {
    // Counts this process's open descriptors; the listing's own descriptor is counted the same way
    // both times.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = open_count();
  // "{" does not parse, so the first read sets a copy aside and the second finds it, running both
  // paths of put_aside.
  ASSERT_TRUE(write_atomic(dir_ / "day.json", "{"));
  (void)read_rec(dir_ / "day.json");
  (void)read_rec(dir_ / "day.json");
  fs::create_directories(dir_ / "d.json" / "inside");
  // The failing write path must also close its descriptor.
  ASSERT_FALSE(write_atomic(dir_ / "d.json", "{"));
  EXPECT_EQ(open_count(), before);
}

// A child rewrites the file in a loop and is killed at random moments: every time the file holds
// one complete content, never a mix, a truncation or nothing.
TEST_F(StoreTest, KilledWriterLeavesOldOrNewContent) {
  const fs::path p = dir_ / "day.json";
  auto content = [](int i) {
    // Each content is one letter repeated in a size from 3000 to 9000 in steps of 1000, so two
    // letters show a mix and a size off the thousands shows a cut.
    return std::string(static_cast<std::size_t>(3000 + (i % 7) * 1000),
                       static_cast<char>('a' + i % 26));
  };
  ASSERT_TRUE(write_atomic(p, content(0)));
  // A fixed seed gives the same delays on every run.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int round = 0; round < 200; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 1;; ++i) {
        // The child exits with 3 only when a write fails, which the WIFSIGNALED assertion then
        // reports with the status.
        if (!write_atomic(p, content(i))) ::_exit(3);
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with status " << status;
    const std::string got = slurp(p);
    ASSERT_FALSE(got.empty()) << "round " << round;
    ASSERT_EQ(got, std::string(got.size(), got[0])) << "round " << round;
    ASSERT_EQ(got.size() % 1000, 0u) << "round " << round;
  }
  // The next write clears whatever temporary files the killed writers left behind.
  ASSERT_TRUE(write_atomic(p, content(1)));
  EXPECT_EQ(names(), std::vector<std::string>{"day.json"});
}

}  // namespace
}  // namespace tessary_store::json
