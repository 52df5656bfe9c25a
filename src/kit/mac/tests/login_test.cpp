/*
 * Tests the login item piece by piece: XML escaping and the exact plist text, the bundle-layout
 * check, recovering the executable from a link ending in " (deleted)", the agent path under HOME,
 * both routes set takes (the LaunchAgent file without a service, the service otherwise), and the
 * XDG autostart service itself. Fixtures derived from Home give each test its own temporary HOME
 * with XDG_CONFIG_HOME unset, then restore the environment and the default service. FakeService is
 * installed with set_service to record calls and force failures, and exec_words reads back an
 * entry's Exec value the way a desktop session would.
 */
#include "mac/login.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "mac/autostart.h"

namespace tessary_mac::login {
namespace {

namespace fs = std::filesystem;
using mac::ServiceError;
using mac::Status;

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A temporary HOME (and no XDG_CONFIG_HOME) for the test; the old values come back after it.
class Home : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so parallel test processes and the
  // tests of one run never share a HOME.
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("tessary-mac-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(home_);
    // Saved before setenv overwrites them, so TearDown puts back the values the process started
    // with.
    save("HOME");
    save("XDG_CONFIG_HOME");
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // The fakes live on the test's stack and set_service does not own them, so the default must be
    // restored before the fake is destroyed.
    mac::set_service(nullptr);
    fs::remove_all(home_);
  }
  void save(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable is kept as nullopt, not as an empty string, so TearDown unsets it rather
    // than setting it to empty.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The login-item service as a recording fake.
class FakeService final : public mac::Service {
 public:
  bool present() const override { return present_; }
  // The call is recorded before the failure check, so failed attempts show in calls too; success
  // sets the status that enabled and set then read.
  ambervane_base::Expected<void, ServiceError> register_app(std::string_view label,
                                                            std::string_view exe) override {
    calls.push_back("register " + std::string(label) + " " + std::string(exe));
    if (fail) return ambervane_base::unexpected(*fail);
    status_ = Status::Enabled;
    return {};
  }
  ambervane_base::Expected<void, ServiceError> unregister_app(std::string_view label) override {
    calls.push_back("unregister " + std::string(label));
    if (fail) return ambervane_base::unexpected(*fail);
    status_ = Status::NotRegistered;
    return {};
  }
  Status status(std::string_view) const override { return status_; }

  bool present_ = true;
  Status status_ = Status::NotRegistered;
  // When set, every register and unregister returns this error and leaves status_ as it was.
  std::optional<ServiceError> fail;
  std::vector<std::string> calls;
};

// A function-local static, because the log sink is a plain function and capture has no other way
// to reach the list.
std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
// Each record becomes "LEVEL target message", the form FailureIsLoggedAndTheStatusDecides compares
// against.
void capture(const tessary_log::Record& r) {
  logged().push_back(std::string(tessary_log::level_name(r.level)) + " " + std::string(r.target) +
                     " " + std::string(r.message));
}

TEST(XmlEscape, AmpersandFirstQuotesKept) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'"), "a&amp;b&lt;c&gt;d\"e'");
  // An existing entity is escaped again rather than passed through, which is why "&" must be
  // replaced before "<" and ">".
  EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
}

TEST(AgentPlist, ExactContent) {
  EXPECT_EQ(agent_plist("com.example.a&b<c>.login", "/opt/Amber & Vane/bin/ambervane"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict><key>Label</key><string>com.example.a&amp;b&lt;c&gt;"
            ".login</string><key>ProgramArguments</key><array><string>/opt/Amber &amp; Vane/bin/"
            "ambervane</string></array><key>RunAtLoad</key><true/><key>ProcessType</key>"
            "<string>Interactive</string></dict></plist>\n");
}

// The root "/" counts as a component, so the five-component absolute path and the four-component
// relative one both pass, while "Contents/MacOS/Ambervane" has too few; every name is compared
// case-sensitively.
TEST(InBundle, OnlyTheBundleLayout) {
  struct Case {
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"/Applications/Ambervane.app/Contents/MacOS/Ambervane", true},
      {"/Ambervane.app/Contents/MacOS/Ambervane", true},
      {"Ambervane.app/Contents/MacOS/Ambervane", true},
      {"/usr/local/bin/ambervane", false},
      {"/Applications/Ambervane.app/Contents/macos/Ambervane", false},
      {"/Applications/Ambervane.APP/Contents/MacOS/Ambervane", false},
      {"/Applications/Ambervane.app/contents/MacOS/Ambervane", false},
      {"Contents/MacOS/Ambervane", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(in_bundle(c.path), c.want) << c.path;
}

using ExeLink = Home;

TEST_F(ExeLink, ReplacedExecutableKeepsItsPath) {
  // A real file whose name ends in the suffix, so the link naming it must keep the suffix.
  const std::string kept = (home_ / "ambervane (deleted)").string();
  std::ofstream(kept) << "x";
  const struct {
    std::string link, want;
  } cases[] = {
      {"/opt/ambervane/bin/ambervane (deleted)", "/opt/ambervane/bin/ambervane"},
      {"/opt/ambervane/bin/ambervane", "/opt/ambervane/bin/ambervane"},
      {kept, kept},  // a file of that very name
      {" (deleted)", " (deleted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(exe_from_link(c.link), c.want) << c.link;
}

using AgentPath = Home;

TEST_F(AgentPath, UnderHomeOrNone) {
  EXPECT_EQ(agent_path("x.login"), (home_ / "Library/LaunchAgents/x.login.plist").string());
  ::setenv("HOME", "", 1);
  EXPECT_EQ(agent_path("x.login"), std::nullopt);
  ::unsetenv("HOME");
  EXPECT_EQ(agent_path("x.login"), std::nullopt);
}

using LaunchAgent = Home;

TEST_F(LaunchAgent, UsedWhenTheServiceIsMissing) {
  FakeService fake;
  fake.present_ = false;
  mac::set_service(&fake);
  ASSERT_FALSE(mac::modern());
  const auto plist = home_ / "Library/LaunchAgents/com.example.login.plist";

  EXPECT_FALSE(mac::enabled("com.example.login"));
  ASSERT_TRUE(set("com.example.login", true));
  EXPECT_EQ(slurp(plist), agent_plist("com.example.login", current_exe().value()));
  EXPECT_TRUE(mac::enabled("com.example.login"));
  // Again: the file is written whole once more.
  std::ofstream(plist) << "stale";
  // Written over the stale content, not appended to it and not skipped because the file already
  // exists.
  ASSERT_TRUE(set("com.example.login", true));
  EXPECT_EQ(slurp(plist), agent_plist("com.example.login", current_exe().value()));

  ASSERT_TRUE(set("com.example.login", false));
  EXPECT_FALSE(fs::exists(plist));
  // Turning off with no file present is already the wanted state, so it succeeds.
  EXPECT_TRUE(set("com.example.login", false));  // nothing to remove
  // No register or unregister reached the fake, because present() being false sends set down the
  // file route.
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(LaunchAgent, FailuresAreFalse) {
  FakeService fake;
  fake.present_ = false;
  mac::set_service(&fake);
  // Something that cannot be removed stays: off is false.
  const auto plist = home_ / "Library/LaunchAgents/com.example.login.plist";
  // A non-empty directory where the plist belongs, so removing it fails.
  fs::create_directories(plist / "inside");
  EXPECT_FALSE(set("com.example.login", false));
  // A file where the folder should be: on is false.
  fs::remove_all(home_ / "Library");
  // A plain file named Library blocks creating Library/LaunchAgents.
  std::ofstream(home_ / "Library") << "x";
  EXPECT_FALSE(set("com.example.login", true));
  ::unsetenv("HOME");
  // Without HOME there is no agent path, so turning on fails and enabled reads false.
  EXPECT_FALSE(set("com.example.login", true));
  EXPECT_FALSE(mac::enabled("com.example.login"));
}

using ServicePath = Home;

TEST_F(ServicePath, RegistersAndUnregisters) {
  FakeService fake;
  mac::set_service(&fake);
  ASSERT_TRUE(mac::modern());
  EXPECT_TRUE(set("com.example.login", true));
  EXPECT_TRUE(mac::enabled("com.example.login"));
  EXPECT_TRUE(set("com.example.login", false));
  EXPECT_FALSE(mac::enabled("com.example.login"));
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"register com.example.login " + current_exe().value(),
                                      "unregister com.example.login"}));
  // The service route never creates the LaunchAgents folder.
  EXPECT_FALSE(fs::exists(home_ / "Library"));
}

TEST_F(ServicePath, FailureIsLoggedAndTheStatusDecides) {
  FakeService fake;
  mac::set_service(&fake);
  fake.fail = ServiceError{"write", 28};
  logged().clear();
  // Log records go into logged() while this test runs; the sink is removed before the checks.
  tessary_log::set_sink(capture);
  // Trace lets every level through, so no warning is filtered out before it reaches capture.
  tessary_log::set_max_level(tessary_log::Level::Trace);
  EXPECT_FALSE(set("com.example.login", true));  // still not registered
  // Unregister fails here too, but the status is still NotRegistered, which matches the wanted
  // state.
  EXPECT_TRUE(set("com.example.login", false));  // already off: the wanted state
  fake.status_ = Status::Enabled;
  EXPECT_TRUE(set("com.example.login", true));
  tessary_log::set_sink(nullptr);
  // Each of the three failed service calls logs one line; the first shows ServiceError::debug
  // under the module's target.
  ASSERT_EQ(logged().size(), 3u);
  EXPECT_EQ(logged()[0], "WARN tessary_mac::login::mac login item: Io { op: \"write\", code: 28 }");
}

// What a desktop session runs for the entry: the key file's string value, "%%" expanded, split
// into words by GLib's argument parser.
std::vector<std::string> exec_words(const fs::path& entry) {
  std::vector<std::string> words;
  GKeyFile* kf = g_key_file_new();
  if (g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    std::string line = exec ? exec : "";
    g_free(exec);
    std::string expanded;
    // "%%" becomes "%", any other "%x" pair is dropped whole, and a lone trailing "%" is kept:
    // "a%%b%fc%" gives "a%bc%".
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '%' && i + 1 < line.size()) {
        if (line[++i] == '%') expanded += '%';
      } else {
        expanded += line[i];
      }
    }
    gint argc = 0;
    gchar** argv = nullptr;
    // If GLib cannot parse the line, words stays empty and the test's comparison fails.
    if (g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) {
      for (gint i = 0; i < argc; ++i) words.emplace_back(argv[i]);
      g_strfreev(argv);
    }
  }
  g_key_file_free(kf);
  return words;
}

using Autostart = Home;

// Every path, whether it holds spaces, quotes, shell syntax, backslashes, percent signs or
// non-ASCII bytes, must come back as one word equal to the path itself.
TEST_F(Autostart, EntryStartsExactlyTheProgram) {
  autostart::Autostart service;
  const std::string paths[] = {
      "/opt/ambervane/bin/ambervane",
      "/opt/Amber Vane/bin/amber vane",
      "/tmp/x\"; rm -rf ~; echo \"/a",
      "/tmp/$HOME/`id`/$(id)/a",
      "/tmp/back\\slash\\\\/a",
      "/tmp/100%/%f %u %%/a",
      "/tmp/'single' & | ; < > * ? # ~/a",
      "/tmp/caf\xC3\xA9/a",
  };
  for (const auto& p : paths) {
    // Each registration rewrites the same entry, so the read that follows sees only this path.
    ASSERT_TRUE(service.register_app("com.example.login", p)) << p;
    const auto entry = home_ / ".config/autostart/com.example.login.desktop";
    EXPECT_EQ(exec_words(entry), std::vector<std::string>{p}) << slurp(entry);
  }
  EXPECT_EQ(service.status("com.example.login"), Status::Enabled);
}

TEST_F(Autostart, StatusFollowsTheEntry) {
  autostart::Autostart service;
  ASSERT_TRUE(service.present());
  EXPECT_EQ(service.status("a.login"), Status::NotRegistered);
  ASSERT_TRUE(service.register_app("a.login", "/bin/ambervane"));
  const auto entry = home_ / ".config/autostart/a.login.desktop";
  // The exact file: the Exec path is quoted, and autostart is enabled explicitly.
  EXPECT_EQ(slurp(entry),
            "[Desktop Entry]\nType=Application\nName=Ambervane\nExec=\"/bin/ambervane\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(service.status("a.login"), Status::Enabled);
  // Either way of switching the entry off reads as RequiresApproval, not as NotRegistered.
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\n" << off << "\n";
    EXPECT_EQ(service.status("a.login"), Status::RequiresApproval) << off;
  }
  // The same key in another group does not count.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n";
  EXPECT_EQ(service.status("a.login"), Status::Enabled);
  ASSERT_TRUE(service.unregister_app("a.login"));
  EXPECT_FALSE(fs::exists(entry));
  // Unregistering when no entry exists still succeeds.
  EXPECT_TRUE(service.unregister_app("a.login"));
  EXPECT_EQ(service.status("a.login"), Status::NotRegistered);
}

TEST_F(Autostart, FolderFromTheEnvironment) {
  EXPECT_EQ(autostart::folder(), (home_ / ".config/autostart").string());
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(autostart::folder(), "/cfg/autostart");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(autostart::folder(), (home_ / ".config/autostart").string());
  ::unsetenv("HOME");
  // Without HOME the relative XDG_CONFIG_HOME is still ignored, so there is no folder and the
  // service reports itself absent.
  EXPECT_EQ(autostart::folder(), std::nullopt);
  EXPECT_FALSE(autostart::Autostart().present());
}

TEST_F(Autostart, RefusesWhatCannotBeWrittenSafely) {
  autostart::Autostart service;
  // Labels that are empty, that are "." or "..", or that hold a slash get no entry path, and
  // registering them fails.
  for (const char* label : {"", ".", "..", "../evil", "a/b"}) {
    EXPECT_EQ(autostart::entry_path(label), std::nullopt) << label;
    EXPECT_FALSE(service.register_app(label, "/bin/ambervane")) << label;
  }
  for (const char* exe :
       {"relative/ambervane", "", "/bin/a\nExec=/bin/evil", "/bin/\x01", "/bin/\xFF"}) {
    EXPECT_EQ(autostart::exec_value(exe), std::nullopt) << exe;
    // Relative or empty paths, embedded newlines, control bytes and the byte 0xFF, which never
    // occurs in UTF-8, all fail with ServiceError{"exec", EINVAL}.
    EXPECT_EQ(service.register_app("a.login", exe).error(), (ServiceError{"exec", EINVAL}));
  }
  // No refused registration left an entry file behind.
  EXPECT_FALSE(fs::exists(home_ / ".config/autostart/a.login.desktop"));
}

}  // namespace
}  // namespace tessary_mac::login
