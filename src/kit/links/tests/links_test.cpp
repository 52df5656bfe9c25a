/*
 * Exercises the link module end to end: check's decisions by scheme and character, open and
 * open_path reaching the opener, file_url's encoding, XdgOpen run against a small shell script
 * written as the tool, and the plug-in hook. A RecordingOpener constructed in a test installs
 * itself for that test's duration. Every URL that gets past the checks lands in its list, so an
 * empty list proves nothing was passed on.
 */
#include "links/links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.h"
#include "links/opener.h"
#include "links/plugin.h"
#include "links/recording_opener.h"

namespace tessary_links {
namespace {

using K = Error::Kind;
using system::RecordingOpener;

// One address and the exact result check must give; EXPECT_EQ compares the whole result, so the
// error kind and the refused scheme must match too.
struct CheckCase {
  std::string address;
  Expected<void, Error> want;
};

const Expected<void, Error> kOk{};
Expected<void, Error> malformed() {
  return ambervane_base::unexpected(Error::malformed());
}
Expected<void, Error> refused(std::string s) {
  return ambervane_base::unexpected(Error::refused(std::move(s)));
}

TEST(Check, DecidesByScheme) {
  // Refused schemes come back in lower case ("JavaScript" gives "javascript"). Missing hosts,
  // empty mail targets, and schemes that do not start with a letter or that hold other characters
  // are malformed.
  const CheckCase cases[] = {
      {"https://claude.com/oauth/authorize?x=1", kOk},
      {"HTTPS://example.com/a", kOk},
      {"https://h", kOk},
      {"https:/example.com", malformed()},
      {"https://", malformed()},
      {"https:///etc/passwd", malformed()},
      {"https:", malformed()},
      {"http://example.com/a", refused("http")},
      {"JavaScript:alert(1)", refused("javascript")},
      {"file:///etc/passwd", refused("file")},
      {"data:text/html,x", refused("data")},
      {"vbscript:x", refused("vbscript")},
      {"x-apple.systempreferences:com.apple", refused("x-apple.systempreferences")},
      {"mailto:", malformed()},
      {"mailto:a", kOk},
      {"MailTo:someone@example.com", kOk},
      {"", malformed()},
      {":https://example.com", malformed()},
      {"no-colon-at-all", malformed()},
      {"1https://example.com", malformed()},
      {"ht_tp://example.com", malformed()},
      {"-https://example.com", malformed()},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.address), c.want) << c.address;
}

TEST(Check, BlanksAndControlCharactersAnywhereAreMalformed) {
  const std::string base = "https://example.com/path";
  const std::string inserts[] = {" ",
                                 "\t",
                                 "\n",
                                 "\r",
                                 std::string(1, '\0'),
                                 "\x7f",
                                 "\xc2\x85",      // U+0085 next line
                                 "\xc2\xa0",      // U+00A0 no-break space
                                 "\xe2\x80\xa8",  // U+2028 line separator
                                 "\xe3\x80\x80",  // U+3000 ideographic space
                                 "\xff"};         // not UTF-8
  for (const auto& ins : inserts) {
    // Positions 0, 5, 12 and the end put the insert before the scheme, before the colon, inside
    // the host (before "ple" in "example") and after the path.
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{12}, base.size()}) {
      std::string a = base;
      a.insert(at, ins);
      // quoted makes the inserted control bytes readable in a failure message.
      EXPECT_EQ(check(a), malformed()) << ambervane_base::text::quoted(a);
    }
  }
  // Other non-ASCII letters are fine.
  EXPECT_EQ(check("https://example.com/caf\xc3\xa9"), kOk);
}

TEST(Error, Texts) {
  EXPECT_EQ(Error::malformed().text(), "not a well-formed address");
  EXPECT_EQ(Error::refused("http").text(), "the scheme \"http\" may not be opened");
  EXPECT_EQ(Error::missing().text(), "there is nothing at that path");
  EXPECT_EQ(Error::failed().text(), "the system could not open the address");
  EXPECT_EQ(Error::unsupported().text(), "opening addresses is not supported on this system");
}

TEST(Open, PassesOnlyCheckedAddressesToTheOpener) {
  RecordingOpener fake;
  EXPECT_TRUE(open("https://example.com/a?b=c%20d#e"));
  EXPECT_EQ(open("http://example.com"), refused("http"));
  EXPECT_EQ(open("javascript:alert(1)"), refused("javascript"));
  EXPECT_EQ(fake.urls(), std::vector<std::string>{"https://example.com/a?b=c%20d#e"});

  // Once an address passes the check, the fake's answer is passed back unchanged.
  fake.answer(ambervane_base::unexpected(Error::failed()));
  EXPECT_EQ(open("mailto:x@example.com"), ambervane_base::unexpected(Error::failed()));
}

TEST(Open, TextsTheOpenerWouldNotTakeAsAUrlAreMalformed) {
  RecordingOpener fake;
  // Each address holds a character or percent sequence the opener would not take, and none of them
  // may reach the fake.
  for (const char* a : {"https://e.com/\"", "https://e.com/<a>", "https://e.com/`id`",
                        "https://e.com/a\\b", "https://e.com/{x}", "https://e.com/a|b",
                        "https://e.com/%", "https://e.com/%4", "https://e.com/%zz"}) {
    EXPECT_EQ(open(a), malformed()) << a;
  }
  EXPECT_TRUE(fake.urls().empty());
  // A percent sign followed by two hex digits, in either case, is accepted.
  EXPECT_TRUE(system::url_accepted("https://e.com/%4a%4F"));
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the folders of parallel runs and of different tests
    // apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("tessary-links-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string touch(const std::string& name) {
    const auto p = (dir_ / name).string();
    std::ofstream(p) << "x";
    return p;
  }
  std::filesystem::path dir_;
};

using OpenPath = TempDir;

TEST_F(OpenPath, MissingPathIsMissing) {
  RecordingOpener fake;
  EXPECT_EQ(open_path((dir_ / "absent.dmg").string()),
            ambervane_base::unexpected(Error::missing()));
  EXPECT_TRUE(fake.urls().empty());
}

TEST_F(OpenPath, HostileNamesBecomeAnEncodedFileUrl) {
  RecordingOpener fake;
  // A name that starts with "-" and holds shell and quoting characters must still arrive as a
  // single file URL.
  const auto p = touch("-x y;`id`$(id)'\"%.dmg");
  ASSERT_TRUE(open_path(p));
  const auto urls = fake.urls();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0], system::file_url(p));
  EXPECT_TRUE(urls[0].starts_with("file:///"));
  // Each reserved byte is percent-encoded in upper case, for example space as %20 and ";" as %3B,
  // while "-" and "." stay as they are.
  EXPECT_TRUE(urls[0].ends_with("/-x%20y%3B%60id%60%24%28id%29%27%22%25.dmg")) << urls[0];
}

TEST_F(OpenPath, RelativePathsAreMadeAbsolute) {
  RecordingOpener fake;
  touch("-rf");
  const auto cwd = std::filesystem::current_path();
  // The working folder is restored before the assertion, so a failure does not leave later tests
  // running in the temporary folder.
  std::filesystem::current_path(dir_);
  auto r = open_path("-rf");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r);
  EXPECT_EQ(fake.urls(), std::vector<std::string>{system::file_url((dir_ / "-rf").string())});
}

TEST(SystemOpenPath, RefusesTextsThatAreNotPaths) {
  RecordingOpener fake;
  EXPECT_EQ(system::open_path(""), malformed());
  EXPECT_EQ(system::open_path("/tmp/\xff.dmg"), malformed());
  // The explicit length keeps the embedded NUL, where a plain C string would end.
  EXPECT_EQ(system::open_path(std::string("/tmp/a\0b", 8)), malformed());
  EXPECT_TRUE(fake.urls().empty());
}

TEST(FileUrl, EncodesEverythingButUnreservedAndSlash) {
  EXPECT_EQ(system::file_url("/a/B-9._~"), "file:///a/B-9._~");
  EXPECT_EQ(system::file_url("/a b/\xc3\xa9\n"), "file:///a%20b/%C3%A9%0A");
  EXPECT_EQ(system::file_url("/?#&+"), "file:///%3F%23%26%2B");
}

// A stand-in for the system tool: records its arguments, one per line, and ends as told by the
// file "mode" beside it ("ok", "fail" or "hang").
class XdgOpenTool : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    tool_ = (dir_ / "xdg-open").string();
    // The script appends each argument on its own line to "args". It exits 0 for "ok"; for "hang"
    // it sleeps 5 seconds and then exits 4; any other mode, or a missing mode file, exits 4.
    std::ofstream(tool_) << "#!/bin/sh\n"
                         << "d=$(dirname \"$0\")\n"
                         << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; done\n"
                         << "case $(cat \"$d/mode\") in ok) exit 0;; hang) sleep 5;; esac\n"
                         << "exit 4\n";
    // Owner-execute permission lets XdgOpen's access check report the tool as available.
    std::filesystem::permissions(tool_, std::filesystem::perms::owner_all);
  }
  void mode(const char* m) { std::ofstream(dir_ / "mode") << m; }
  std::string args() {
    std::ifstream f(dir_ / "args");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string tool_;
};

TEST_F(XdgOpenTool, ExitStatusDecides) {
  system::XdgOpen xdg(tool_);
  ASSERT_TRUE(xdg.available());
  mode("ok");
  EXPECT_TRUE(xdg.open_url("https://example.com/a;b"));
  mode("fail");
  EXPECT_EQ(xdg.open_url("mailto:x"), ambervane_base::unexpected(Error::failed()));
  // Both calls reached the tool, each URL as exactly one argument, even though the second call
  // failed.
  EXPECT_EQ(args(), "https://example.com/a;b\nmailto:x\n");
}

TEST_F(XdgOpenTool, AToolStillBusyAfterTheWaitCountsAsOpened) {
  system::XdgOpen xdg(tool_, std::chrono::milliseconds(50));
  mode("hang");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(xdg.open_url("https://example.com"));
  // The 50 ms wait returns long before the script's 5 second sleep ends, and the bound shows
  // open_url did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(XdgOpenTool, NeverPassesAnOption) {
  system::XdgOpen xdg(tool_);
  mode("ok");
  EXPECT_EQ(xdg.open_url("--help"), malformed());
  EXPECT_EQ(xdg.open_url(""), malformed());
  // An empty args file shows the tool was never started for "--help" or for the empty string.
  EXPECT_EQ(args(), "");
}

TEST(XdgOpen, MissingToolIsUnsupported) {
  // A relative name and an empty one are refused because the path must start with "/"; the
  // absolute path fails the access check.
  for (const char* tool : {"/nonexistent/xdg-open", "xdg-open", ""}) {
    system::XdgOpen xdg(tool);
    EXPECT_FALSE(xdg.available()) << tool;
    EXPECT_EQ(xdg.open_url("https://example.com"),
              ambervane_base::unexpected(Error::unsupported()));
  }
}

TEST(Plugin, OpensUrlsAndKeepsOtherCommandsInOrder) {
  RecordingOpener fake;
  PluginList context;
  install(context);
  // The second install finds the Links plug-in already present and adds nothing.
  install(context);
  EXPECT_TRUE(installed(context));
  using C = OutputCommand;
  PlatformOutput out{{{C::Kind::CopyText, "one"},
                      {C::Kind::OpenUrl, "https://example.com/x"},
                      {C::Kind::OpenUrl, "javascript:alert(1)"},
                      {C::Kind::CopyText, "two"}}};
  context.run_output_hooks(out);
  EXPECT_EQ(out.commands, (std::vector<C>{{C::Kind::CopyText, "one"}, {C::Kind::CopyText, "two"}}));
  // Installed once: the URL was opened once; the refused one silently dropped.
  EXPECT_EQ(fake.urls(), std::vector<std::string>{"https://example.com/x"});
}

TEST(Plugin, NotInstalledInAnEmptyContext) {
  PluginList context;
  EXPECT_FALSE(installed(context));
  // debug_name needs no context, so a temporary Links is enough.
  EXPECT_EQ(Links().debug_name(), "tessary-links");
}

TEST(Plugin, ClickedLinkGoesThroughTheCheck) {
  RecordingOpener fake;
  open_clicked("http://example.com");
  open_clicked("https://example.com");
  // The http link is refused by the check and never reaches the fake.
  EXPECT_EQ(fake.urls(), std::vector<std::string>{"https://example.com"});
}

}  // namespace
}  // namespace tessary_links
