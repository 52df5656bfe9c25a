// The whole update path: a fake release site serves a manifest and a release; the check writes
// the offer and opens the window; the window, played without a display with stand-in system
// tools, downloads, verifies, prepares and launches the real swap script, and exits with 3; the
// script then swaps the bundle, removes the update folder and opens the new bundle.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/update/store.h"
#include "app/update/updater.h"
#include "process/process.h"
#include "testing/digest.h"
#include "testing/server.h"
#include "testing/slowdown.h"
#include "update/manifest.h"
#include "update_fixture.h"

namespace ambervane::update {
namespace {

using tessary_testing::hex_sha256;

namespace fs = std::filesystem;
using tessary_testing::Received;
using tessary_testing::Reply;
using tessary_testing::Server;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void tool(const fs::path& p, std::string_view body) {
  write_text(p, body);
  fs::permissions(p, fs::perms::owner_all);
}

// Checks against the fake site, and opens the window by playing it: its exit status is
// reaped at once, as the application's waiter does (an unreaped child still answers kill -0).
class Playing final : public Backend {
 public:
  Playing(tessary_update::check::Site site, std::shared_ptr<tessary_net::client::Client> client,
          std::vector<std::string> args, std::vector<std::string> env)
      : system_(std::move(site), std::move(client), [] {}),
        args_(std::move(args)),
        env_(std::move(env)) {}
  void show(const Status&) override {}
  std::optional<tessary_update::check::Reply> fetch_manifest() override {
    return system_.fetch_manifest();
  }
  void open_window() override {
    tessary_process::Command c{AMBERVANE_UPDATE_PLAY, args_};
    c.env = env_;
    auto child = tessary_process::start(c);
    ASSERT_TRUE(child) << child.error().text();
    auto exit = child->wait();
    ASSERT_TRUE(exit);
    status = *exit;
  }
  std::optional<tessary_process::Exit> status;

 private:
  System system_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
};

TEST(UpdatePath, FromTheCheckToTheSwappedBundle) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  const fs::path data = root / "data";
  const fs::path folder = root / "cache" / "update";
  const fs::path bundle = root / "Applications" / "Ambervane.app";
  const fs::path tools = root / "tools";
  const fs::path image = root / "image";
  fs::create_directories(data);

  // The running copy and the copy on the release image, both of the same team.
  write_text(bundle / "Contents" / "MacOS" / "Ambervane", "0.1.8");
  write_text(bundle / "team", "TEAM1");
  write_text(image / "Ambervane.app" / "Contents" / "MacOS" / "Ambervane", "0.2.0");
  write_text(image / "Ambervane.app" / "team", "TEAM1");

  // Stand-ins of the system tools; the swap script finds the copier on PATH.
  tool(tools / "hdiutil",
       "#!/bin/sh\nif [ \"$1\" = attach ]; then\n"
       "  while [ $# -gt 0 ]; do [ \"$1\" = -mountpoint ] && m=$2; shift; done\n"
       "  cp -R '" +
           image.string() + "/.' \"$m/\"\nfi\n");
  tool(tools / "ditto", "#!/bin/sh\nexec cp -R \"$1\" \"$2\"\n");
  tool(tools / "codesign",
       "#!/bin/sh\nif [ \"$1\" = -dv ]; then printf 'TeamIdentifier=%s\\n' \"$(cat \"$3/team\")\" "
       ">&2; fi\nexit 0\n");
  tool(tools / "open", "#!/bin/sh\necho \"$1\" >> '" + (root / "opened").string() + "'\n");

  // The release site.
  const std::string release(2 * 1024 * 1024 + 17, 'r');
  tessary_update::manifest::Manifest m;
  m.platform = "macos";
  m.target = "prod";
  m.version = "0.2.0";
  m.file = "Ambervane-0.2.0.dmg";
  m.size = release.size();
  m.sha256 = hex_sha256(release);
  m.notes.en = {"A newer version"};
  const std::string manifest = m.to_text();
  Server server([&](const Received& r) {
    if (r.target == "/ambervane/downloads/latest-macos.json") return Reply::text(200, manifest);
    if (r.target == "/ambervane/downloads/Ambervane-0.2.0.dmg") return Reply::text(200, release);
    return Reply::text(404, "");
  });
  const std::string site = server.origin() + "/ambervane";
  tessary_net::client::Config config;
  config.ca_file = server.ca_file();
  config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };

  Playing backend(
      *tessary_update::check::Site::configured(site), tessary_net::client::Client::make(config),
      {data.string(), folder.string(), site, server.ca_file(), tools.string(), bundle.string()},
      {"PATH=" + tools.string() + ":/usr/bin:/bin", "HOME=" + root.string()});
  Updater updater(backend, data, "0.1.8");
  updater.check(true);

  ASSERT_TRUE(read_offer(data / kOfferFile)) << "the check wrote the offer";
  ASSERT_TRUE(backend.status) << "the check opened the window";
  EXPECT_EQ(*backend.status, (tessary_process::Exit{3, 0}));

  // The detached script: it waits for the window's process, swaps, cleans up and opens.
  const auto until =
      std::chrono::steady_clock::now() + tessary_testing::scaled(std::chrono::seconds(60));
  while (!fs::exists(root / "opened") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_text(root / "opened"), bundle.string() + "\n");
  EXPECT_EQ(read_text(bundle / "Contents" / "MacOS" / "Ambervane"), "0.2.0");
  EXPECT_FALSE(fs::exists(folder));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(bundle.parent_path())) {
    beside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"Ambervane.app"});
}

}  // namespace
}  // namespace ambervane::update
