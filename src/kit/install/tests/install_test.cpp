/*
 * Tests the installer with fake system tools and runs the real swap script. The Fakes fixture
 * builds a temporary tree whose fake tools log each run, so tests check both what prepare_for and
 * launch return and the exact tool command lines in order. Pure helpers (team_in, bundle_of,
 * swap_command, swap_script) are checked by tables of cases. The Swap fixture writes the real
 * script, puts a fake copier first on PATH and a fake opener that records whether a helper had
 * finished, then runs the script in the foreground.
 */
#include "install/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/slowdown.h"

namespace tessary_install {
namespace {

namespace fs = std::filesystem;
using Kind = Problem::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A missing file gives an empty string, because nothing can be read from the unopened stream.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent folders are made first, so one call can write a deep path such as
// image/name/Contents/MacOS/Ambervane; an existing file is truncated.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Each fake tool run ends its log line with echo, so each entry here is one run, in run order; a
// last line without a line feed still counts.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// owner_all replaces the mode with 0700, which makes the fake executable by its owner.
void make_script(const fs::path& p, std::string_view body) {
  write_file(p, body);
  fs::permissions(p, fs::perms::owner_all);
}

// A temporary folder with fake tools. Each tool logs its name and every argument in brackets to
// `log`, one line per run. The fake disk-image tool copies `image` into the mount point on attach
// and empties it on detach; the fake signature tool reports the team written in a "team" file
// inside the path it is given, and refuses a path that holds a "bad-signature" file.
class Fakes : public ::testing::Test {
 public:
  // mkdtemp gives each test its own folder; the ASSERT stops the test when it cannot be made.
  void SetUp() override {
    char name[] = "/tmp/install-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
    log = root / "log";
    image = root / "image";
    dir = root / "update";
    bundle = root / "Applications" / "Ambervane.app";
    fs::create_directories(image);
    fs::create_directories(dir);
    fs::create_directories(bundle / "Contents" / "MacOS");
    // Each fake first prints its own base name, then " [arg]" per argument, then a line feed, in
    // separate appends to the log.
    const std::string logging = "printf '%s' \"$(basename \"$0\")\" >> '" + log.string() +
                                "'\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> '" + log.string() +
                                "'; done\necho >> '" + log.string() + "'\n";
    const fs::path bin = root / "bin";
    // With the attach-fails marker the fake logs and exits 1. On attach it finds the folder after
    // -mountpoint and copies the image's contents there. Any other first argument is treated as
    // detach with the mount point as $3 (detach -force <m>), and find -mindepth 1 -delete empties
    // the folder but keeps it.
    make_script(bin / "hdiutil", "#!/bin/sh\n" + logging + R"(
[ -e ")" + (root / "attach-fails").string() +
                                     R"(" ] && exit 1
if [ "$1" = attach ]; then
  while [ $# -gt 0 ]; do [ "$1" = -mountpoint ] && mnt=$2; shift; done
  cp -R ")" + image.string() + R"(/." "$mnt/"
else
  find "$3" -mindepth 1 -delete
fi
exit 0
)");
    // cp -R to a destination that does not exist makes the destination a copy of the source
    // folder.
    make_script(bin / "ditto", "#!/bin/sh\n" + logging + R"(
[ -e ")" + (root / "ditto-fails").string() +
                                   R"(" ] && exit 1
cp -R "$1" "$2"
)");
    // The -dv form gets -dv --verbose=2 <path>, so the path is $3, and it prints on standard
    // error, where macos::team reads. The verify form gets --verify --deep --strict <path>, so the
    // path is $4.
    make_script(bin / "codesign", "#!/bin/sh\n" + logging + R"sh(
if [ "$1" = -dv ]; then
  echo "Executable=$3/Contents/MacOS/Ambervane" >&2
  [ -e "$3/team" ] && printf 'TeamIdentifier=%s\n' "$(cat "$3/team")" >&2
  exit 0
fi
[ -e "$4/bad-signature" ] && exit 1
exit 0
)sh");
    // The opener and the shell only log, so the detached launch just records its arguments.
    make_script(bin / "open", "#!/bin/sh\n" + logging);
    make_script(bin / "sh", "#!/bin/sh\n" + logging);
    // From here every tool the code under test runs is a fake under root/bin.
    tools.hdiutil = (bin / "hdiutil").string();
    tools.ditto = (bin / "ditto").string();
    tools.codesign = (bin / "codesign").string();
    tools.opener = (bin / "open").string();
    tools.sh = (bin / "sh").string();
  }
  // PrepareOutcomes also calls this between cases to discard markers and changed tools.
  void TearDown() override { fs::remove_all(root); }

  // An application folder `name` on the image, signed by `team`.
  void image_app(const std::string& name, const std::string& team) {
    // The team file is what the fake signature tool reports; the executable's text "new" tells a
    // copy from the old bundle.
    write_file(image / name / "team", team);
    write_file(image / name / "Contents" / "MacOS" / "Ambervane", "new");
  }

  std::vector<std::string> ran() const { return lines_of(log); }

  fs::path root, log, image, dir, bundle;
  fs::path download() const { return root / "Ambervane.dmg"; }
  Tools tools;
};

// The first TeamIdentifier line decides alone: its value is trimmed of blanks, tabs and CR, and
// "not set" or an empty value gives none even when a later line names a team.
TEST(TeamIn, FirstTeamLineDecides) {
  struct Case {
    std::string text;
    std::optional<std::string> team;
  };
  const Case cases[] = {
      {"Executable=/x\nTeamIdentifier=ABCDE12345\n", "ABCDE12345"},
      {"TeamIdentifier=  ABCDE12345 \t\r\nX=1\n", "ABCDE12345"},  // blanks and CR go
      {"TeamIdentifier=not set\n", std::nullopt},
      {"TeamIdentifier=\n", std::nullopt},
      {"TeamIdentifier=   \r\n", std::nullopt},
      {"Identifier=x\n", std::nullopt},
      {"", std::nullopt},
      {" TeamIdentifier=ABC\n", std::nullopt},  // must start the line
      {"TeamIdentifier=FIRST\nTeamIdentifier=SECOND\n", "FIRST"},
      {"TeamIdentifier=not set\nTeamIdentifier=SECOND\n", std::nullopt},
      {"a\nTeamIdentifier=LAST", "LAST"},  // no line feed at the end
  };
  for (const auto& c : cases) EXPECT_EQ(team_in(c.text), c.team) << c.text;
}

// Only an executable directly inside Contents/MacOS of a folder whose name is more than ".app"
// counts; the match is case-sensitive, and spaces and brackets in folder names are kept.
TEST(BundleOf, OnlyTheContentsMacOsFolderOfAnAppCounts) {
  struct Case {
    std::string executable;
    std::optional<std::string> bundle;
  };
  const Case cases[] = {
      {"/Applications/Ambervane.app/Contents/MacOS/Ambervane", "/Applications/Ambervane.app"},
      {"/Users/a/My Apps/A (b+c).app/Contents/MacOS/x", "/Users/a/My Apps/A (b+c).app"},
      {"/usr/local/bin/ambervane", std::nullopt},
      {"/Applications/Ambervane.app/Contents/macos/Ambervane", std::nullopt},
      {"/Applications/Ambervane.app/contents/MacOS/Ambervane", std::nullopt},
      {"/Applications/Ambervane/Contents/MacOS/Ambervane", std::nullopt},
      {"/Applications/.app/Contents/MacOS/Ambervane", std::nullopt},  // no extension
      {"/Applications/Ambervane.app/Contents/MacOS/Helpers/x", std::nullopt},
      {"Contents/MacOS/x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = bundle_of(c.executable);
    // Turning the path into text makes the comparison and the failure message use plain strings.
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.bundle)
        << c.executable;
  }
}

// The test binary does not sit in a .app/Contents/MacOS folder, so no bundle is found.
TEST(RunningBundle, TheTestProgramIsNoBundle) {
  EXPECT_EQ(running_bundle(), std::nullopt);
}

TEST_F(Fakes, NotReplaceable) {
  struct Case {
    fs::path bundle;
    std::optional<Problem> problem;
  };
  // A writable existing bundle gives none; a path under AppTranslocation gives Translocated. The
  // NUL case builds both strings with explicit lengths (22 and 8) so the literal is not cut at the
  // NUL, and the parent folder is still named.
  const Case cases[] = {
      {bundle, std::nullopt},
      {"/private/var/folders/x/AppTranslocation/1234/d/Ambervane.app", Problem{Kind::Translocated}},
      // The folder is writable, the bundle is not there to be written: the folder is named.
      {root / "Applications" / "Other.app", Problem::read_only(root / "Applications")},
      {root / "missing" / "Ambervane.app", Problem::read_only(root / "missing")},
      {fs::path(std::string("/tmp/a\0b/Ambervane.app", 22)),
       Problem::read_only(fs::path(std::string("/tmp/a\0b", 8)))},
  };
  for (const auto& c : cases) EXPECT_EQ(macos::not_replaceable(c.bundle), c.problem) << c.bundle;
}

// The expected problem names the bundle's parent folder, as for a missing bundle.
TEST_F(Fakes, NotReplaceableWhenTheBundleIsReadOnly) {
  // Root may write anywhere, so as root the check runs in a child that has become nobody.
  const bool as_root = ::geteuid() == 0;
  // Read and execute for everyone, no write: mode 0555.
  const auto readable = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  // The folder stays writable for whoever checks: only the bundle itself is read-only.
  fs::permissions(root, as_root ? readable : fs::perms::owner_all);
  fs::permissions(root / "Applications", as_root ? fs::perms::all : fs::perms::owner_all);
  fs::permissions(bundle, readable);
  const Problem want = Problem::read_only(bundle.parent_path());
  if (!as_root) {
    EXPECT_EQ(macos::not_replaceable(bundle), want);
  } else {
    // The check runs in a forked child, whose gtest results would not reach this process, so the
    // child reports through its exit status.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group is dropped before the user, since a process that is no longer root may not
      // change its group afterwards.
      const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      ::_exit(dropped && macos::not_replaceable(bundle) == want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  // Restoring write permission lets TearDown remove the tree.
  fs::permissions(bundle, fs::perms::owner_all);
  fs::permissions(root, fs::perms::owner_all);
}

// The expected order: describe the running bundle to learn its team, attach at dir/mount, copy the
// first application into dir/new, force the detach, verify the copy deeply and strictly, then
// describe it to compare its team.
TEST_F(Fakes, ToolsGetTheirExactArguments) {
  write_file(bundle / "team", "TEAM1");
  image_app("Ambervane.app", "TEAM1");
  const auto got = prepare_for(download(), dir, bundle, tools);
  ASSERT_TRUE(got);
  const fs::path app = dir / "new" / "Ambervane.app";
  EXPECT_EQ(*got, Prepared(Ready{download(), app, bundle}));
  EXPECT_EQ(read_file(app / "Contents" / "MacOS" / "Ambervane"), "new");
  const std::string m = (dir / "mount").string();
  EXPECT_THAT(ran(),
              ElementsAre("codesign [-dv] [--verbose=2] [" + bundle.string() + "]",
                          "hdiutil [attach] [-nobrowse] [-readonly] [-noautoopen] [-noverify] "
                          "[-mountpoint] [" +
                              m + "] [" + download().string() + "]",
                          "ditto [" + m + "/Ambervane.app] [" + app.string() + "]",
                          "hdiutil [detach] [-force] [" + m + "]",
                          "codesign [--verify] [--deep] [--strict] [" + app.string() + "]",
                          "codesign [-dv] [--verbose=2] [" + app.string() + "]"));
}

// want holds Prepared when prepare_for succeeds (Ready or Manual) and Problem when it fails.
// attached means exactly one detach must be logged, so every failure after a successful attach
// still detaches; copy_left means dir/new must still hold something.
TEST_F(Fakes, PrepareOutcomes) {
  struct Case {
    std::string name;
    std::function<void(Fakes&)> set_up;
    std::variant<Prepared, Problem> want;
    bool attached;  // the image was attached and so must be detached
    bool copy_left;
  };
  const fs::path dmg = download();
  // Both bundles carry the same team, so only the case's own change decides the outcome.
  auto ok = [](Fakes& f) {
    write_file(f.bundle / "team", "TEAM1");
    f.image_app("Ambervane.app", "TEAM1");
  };
  // An unsigned running copy, or a signature tool that cannot start, gives Manual before the image
  // is attached; a failed attach gives Unpacked with no detach; a team mismatch, a missing team or
  // a failed verify gives Signature and leaves no copy in dir/new.
  const Case cases[] = {
      {"running copy unsigned",
       [](Fakes& f) {
         write_file(f.bundle / "team", "not set");
         f.image_app("Ambervane.app", "TEAM1");
       },
       Prepared(Manual{dmg, Problem{Kind::Unsigned}}), false, false},
      {"signature tool missing",
       [&](Fakes& f) {
         ok(f);
         f.tools.codesign = (f.root / "nowhere" / "codesign").string();
       },
       Prepared(Manual{dmg, Problem{Kind::Unsigned}}), false, false},
      {"image does not attach",
       [&](Fakes& f) {
         ok(f);
         write_file(f.root / "attach-fails", "");
       },
       Problem{Kind::Unpacked}, false, false},
      {"image holds no application",
       [](Fakes& f) {
         write_file(f.bundle / "team", "TEAM1");
         write_file(f.image / "README", "x");
         // A file named just ".app" has no name before the extension, so with README the image
         // holds no application.
         write_file(f.image / ".app", "");
       },
       Problem{Kind::Unpacked}, true, false},
      {"a plain file named .app is passed over",
       [](Fakes& f) {
         write_file(f.bundle / "team", "TEAM1");
         write_file(f.image / "A.app", "not a folder");
         f.image_app("B.app", "TEAM1");
       },
       Prepared(Ready{dmg, "new/B.app", {}}), true, true},
      {"copy fails",
       [&](Fakes& f) {
         ok(f);
         write_file(f.root / "ditto-fails", "");
       },
       Problem{Kind::Disk}, true, false},
      {"new copy of another team",
       [](Fakes& f) {
         write_file(f.bundle / "team", "TEAM1");
         f.image_app("Ambervane.app", "TEAM2");
       },
       Problem{Kind::Signature}, true, false},
      {"new copy without team",
       [](Fakes& f) {
         write_file(f.bundle / "team", "TEAM1");
         f.image_app("Ambervane.app", "not set");
       },
       Problem{Kind::Signature}, true, false},
      {"new copy with a broken signature",
       [](Fakes& f) {
         write_file(f.bundle / "team", "TEAM1");
         f.image_app("Ambervane.app", "TEAM1");
         write_file(f.image / "Ambervane.app" / "bad-signature", "");
       },
       Problem{Kind::Signature}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree per case: each case writes markers or changes tools.codesign.
    TearDown();
    SetUp();
    c.set_up(*this);
    auto got = prepare_for(dmg, dir, bundle, tools);
    if (auto* want = std::get_if<Problem>(&c.want)) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *want);
    } else {
      ASSERT_TRUE(got);
      // The table is built before dir and bundle are final, so Ready wants carry a relative app
      // and an empty bundle that are completed here.
      auto want_prepared = std::get<Prepared>(c.want);
      if (auto* r = std::get_if<Ready>(&want_prepared)) {
        r->app = dir / r->app;
        r->bundle = bundle;
      }
      EXPECT_EQ(*got, want_prepared);
    }
    const auto lines = ran();
    // Counting detach lines shows the image was detached once, or never when it was not attached.
    const auto detaches = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("hdiutil [detach]");
    });
    EXPECT_EQ(detaches, c.attached ? 1 : 0);
    bool copy = false;
    // A missing dir/new and an empty one both count as no copy left.
    if (fs::exists(dir / "new")) copy = !fs::is_empty(dir / "new");
    EXPECT_EQ(copy, c.copy_left);
    if (c.attached) {
      // The fake detach empties the mount folder, so a non-empty one would mean no detach ran on
      // it.
      EXPECT_TRUE(fs::is_empty(dir / "mount"));
    }
  }
}

// The team line comes after the filler. In the second case it ends near byte 1,000,022, inside
// 1,048,576 bytes, so it is found. In the third case it starts after byte 3,000,001 and gives
// none, and the test finishing shows the tool ran to its end.
TEST_F(Fakes, TheSignatureToolsErrorOutputIsReadUpToAMebibyte) {
  struct Case {
    std::string before;  // printed before the team line
    std::optional<std::string> team;
  };
  const Case cases[] = {
      {"", "TEAM1"},
      {"head -c 1000000 /dev/zero | tr '\\0' x >&2; echo >&2", "TEAM1"},
      // Past the first mebibyte the output is drained unread: the tool never blocks on a full
      // pipe, and a line there does not count.
      {"head -c 3000000 /dev/zero | tr '\\0' x >&2; echo >&2", std::nullopt},
  };
  for (const auto& c : cases) {
    // This fake does not log: it prints only the filler and the team line.
    make_script(root / "bin" / "codesign",
                "#!/bin/sh\n" + c.before + "\necho TeamIdentifier=TEAM1 >&2\n");
    EXPECT_EQ(macos::team(bundle, tools), c.team) << c.before;
  }
}

// The fakes create the log on their first run, so no log file means no tool was started.
TEST_F(Fakes, NoBundleRunsNoTool) {
  auto got = prepare_for(download(), dir, std::nullopt, tools);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Prepared(Manual{download(), Problem{Kind::NotBundle}}));
  EXPECT_FALSE(fs::exists(log));
}

// dir/mount is a link to root/elsewhere; prepare_for fails with Disk instead of attaching there.
TEST_F(Fakes, AMountPointPlantedAsALinkIsRefused) {
  write_file(bundle / "team", "TEAM1");
  image_app("Ambervane.app", "TEAM1");
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", dir / "mount");
  auto got = prepare_for(download(), dir, bundle, tools);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Problem{Kind::Disk});
}

// Either a missing app or a missing bundle gives the "nothing unpacked" error, before swap.sh is
// written or the shell is started.
TEST_F(Fakes, LaunchWithoutAnApplicationWritesNothing) {
  const Staged cases[] = {{download(), std::nullopt, bundle},
                          {download(), dir / "new" / "Ambervane.app", std::nullopt}};
  for (const auto& staged : cases) {
    auto got = launch(staged, dir, tools);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "nothing unpacked");
    EXPECT_FALSE(fs::exists(dir / "swap.sh"));
    EXPECT_FALSE(fs::exists(log));
  }
}

TEST_F(Fakes, LaunchWritesTheScriptAfreshAndStartsItWithItsArguments) {
  // A link planted where the script goes is replaced, never written through.
  write_file(root / "victim", "keep");
  fs::create_symlink(root / "victim", dir / "swap.sh");
  const fs::path app = dir / "new" / "Ambervane.app";
  ASSERT_TRUE(launch(Staged{download(), app, bundle}, dir, tools));
  EXPECT_EQ(read_file(root / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "swap.sh"));
  EXPECT_EQ(read_file(dir / "swap.sh"), swap_script());
  // The fake shell logs once it runs, detached.
  const auto until =
      std::chrono::steady_clock::now() + tessary_testing::scaled(std::chrono::seconds(20));
  while (!fs::exists(log) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The fake writes its line in several appends, so the extra pause lets the rest of the line land
  // before it is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The pid passed is this test process's own, so the script would wait for the process that
  // called launch.
  EXPECT_THAT(ran(),
              ElementsAre("sh [" + (dir / "swap.sh").string() + "] [" + std::to_string(::getpid()) +
                          "] [" + app.string() + "] [" + bundle.string() + "] [" + tools.opener +
                          "] [" + dir.string() + "]"));
}

TEST(SwapCommand, ShellWithFiveArgumentsAndNoStreams) {
  // Default tools, so the program is the real /bin/sh; the pid is passed as decimal text.
  Tools tools;
  const auto c = swap_command("/u/swap.sh", 42, "/u/new/A.app", "/Applications/A.app",
                              "/usr/bin/open", "/u", tools);
  EXPECT_EQ(c.program, "/bin/sh");
  EXPECT_THAT(c.args, ElementsAre("/u/swap.sh", "42", "/u/new/A.app", "/Applications/A.app",
                                  "/usr/bin/open", "/u"));
  EXPECT_EQ(c.in, tessary_process::Stdio::Null);
  EXPECT_EQ(c.out, tessary_process::Stdio::Null);
  EXPECT_EQ(c.err, tessary_process::Stdio::Null);
  EXPECT_TRUE(c.new_session);
}

TEST(SwapScript, IsAFixedShellScript) {
  const auto s = swap_script();
  EXPECT_TRUE(s.starts_with("#!/bin/sh\n"));
  EXPECT_NE(s.find("swap.sh <pid> <new.app> <bundle> <opener> <dir>"), std::string_view::npos);
}

// The real script under /bin/sh, with a fake copier first on PATH (the real one belongs to
// another system) and a temporary bundle.
class Swap : public ::testing::Test {
 protected:
  // dir sits two levels down, so the script's removal of dir leaves root/cache behind.
  void SetUp() override {
    char name[] = "/tmp/swap-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
    dir = root / "cache" / "update";
    fs::create_directories(dir);
    write_file(dir / "swap.sh", swap_script());
    // The script calls ditto by name, so this fake is found through PATH; the ditto-fails marker
    // makes it exit 1.
    make_script(root / "bin" / "ditto", "#!/bin/sh\n[ -e '" + (root / "ditto-fails").string() +
                                            "' ] && exit 1\nexec cp -R \"$1\" \"$2\"\n");
    // The opener records the path it was given and "after" when helper-done exists, "before" when
    // not.
    make_script(root / "open",
                "#!/bin/sh\n"
                "if [ -e '" +
                    (root / "helper-done").string() +
                    "' ]; then w=after; else w=before; fi\n"
                    "printf '%s %s\\n' \"$1\" \"$w\" >> '" +
                    (root / "opened").string() + "'\n");
  }
  void TearDown() override { fs::remove_all(root); }

  // The old bundle says "old" and the new copy in dir/new says "new", so the contents show which
  // one ended at the bundle path.
  void bundles(const fs::path& app) {
    bundle = app;
    write_file(bundle / "Contents" / "MacOS" / "Ambervane", "old");
    fresh = dir / "new" / "Ambervane.app";
    write_file(fresh / "Contents" / "MacOS" / "Ambervane", "new");
  }

  // Runs the script in the foreground and gives its exit status.
  int run(pid_t pid) {
    // Default tools here, so the real /bin/sh runs the script.
    auto c = swap_command(dir / "swap.sh", pid, fresh, bundle, (root / "open").string(), dir);
    // The environment is replaced by PATH alone, with root/bin first so the fake ditto is found
    // while mv, sed and pgrep come from the system folders.
    c.env = std::vector<std::string>{"PATH=" + (root / "bin").string() + ":/usr/bin:/bin"};
    auto child = tessary_process::start(c);
    EXPECT_TRUE(child);
    if (!child) return -1;
    auto exit = child->wait();
    // -1 stands for a start or wait that failed.
    return exit ? exit->code : -1;
  }

  // A process id that has ended and been reaped.
  static pid_t gone() {
    auto child = tessary_process::start(tessary_process::Command{"/bin/true"});
    EXPECT_TRUE(child);
    (void)child->wait();
    return child->pid();
  }

  // Any .new- or .old- folder the script left beside the bundle would show up here.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bundle.parent_path())) {
      if (e.path() != bundle) out.push_back(e.path().filename().string());
    }
    return out;
  }

  fs::path root, dir, bundle, fresh;
};

TEST_F(Swap, ReplacesTheBundleRemovesTheFolderAndOpens) {
  bundles(root / "Applications" / "Ambervane.app");
  EXPECT_EQ(run(gone()), 0);
  EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "Ambervane"), "new");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_THAT(leftovers(), IsEmpty());
  // "before": no helper was made, so the opener runs without helper-done.
  EXPECT_THAT(lines_of(root / "opened"), ElementsAre(bundle.string() + " before"));
}

// With ditto failing the && chain stops before any mv, the old bundle stays, the folder is still
// removed and the opener's success makes the exit status 0.
TEST_F(Swap, AFailedCopyKeepsTheOldBundleAndOpensIt) {
  bundles(root / "Applications" / "Ambervane.app");
  write_file(root / "ditto-fails", "");
  EXPECT_EQ(run(gone()), 0);
  EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "Ambervane"), "old");
  EXPECT_THAT(leftovers(), IsEmpty());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_THAT(lines_of(root / "opened"), ElementsAre(bundle.string() + " before"));
}

TEST_F(Swap, WaitsForTheBundlesOtherProcessesWhateverTheFolderIsCalled) {
  // Characters a regular expression would read as operators must not end the second wait early.
  for (const std::string name : {"Ambervane.app", "A (b+c) [x].app", "A.*|^$?{2}.app"}) {
    SCOPED_TRACE(name);
    fs::remove_all(root / "Applications");
    fs::remove(root / "helper-done");
    fs::remove(root / "opened");
    fs::create_directories(dir);
    write_file(dir / "swap.sh", swap_script());
    bundles(root / "Applications" / name);
    // A process of the old bundle that ends a moment after the window's process.
    const fs::path helper = bundle / "Contents" / "MacOS" / "helper";
    // The helper sleeps 1 s, then creates helper-done; pgrep -f sees its command line, which holds
    // <bundle>/Contents/MacOS/helper.
    make_script(helper, "#!/bin/sh\nsleep 1\n: > '" + (root / "helper-done").string() + "'\n");
    auto running = tessary_process::start(tessary_process::Command{"/bin/sh", {helper.string()}});
    ASSERT_TRUE(running);
    // run blocks until the script ends, so the helper is reaped on another thread.
    std::thread reaper([&] { (void)running->wait(); });
    EXPECT_EQ(run(gone()), 0);
    reaper.join();
    // "after" shows the opener ran only once the helper had ended, so the escaped pattern matched
    // the bundle path literally.
    EXPECT_THAT(lines_of(root / "opened"), ElementsAre(bundle.string() + " after"));
    EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "Ambervane"), "new");
  }
}

// This test's own process never ends during the run, so the first wait spends 600 tries of at
// least 0.1 s and the script exits 1 before copying, removing or opening anything.
TEST_F(Swap, SlowAProcessThatNeverEndsLeavesEverythingInPlace) {
  bundles(root / "Applications" / "Ambervane.app");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(::getpid()), 1);
  // 55 s is a lower bound below the roughly 60 s the first wait takes.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(55));
  EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "Ambervane"), "old");
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(dir / "swap.sh"));
  EXPECT_FALSE(fs::exists(root / "opened"));
}

}  // namespace
}  // namespace tessary_install
