// A fake release site for the GUI test of the update window: a loopback HTTPS server that
// answers for the update site's host, behind a CONNECT proxy that sends every tunnel to it. It
// serves a manifest of version 0.2.0 and its release file, writes into <folder> the proxy's URL
// ("proxy"), the authority to trust ("ca.pem") and the matching offer file ("offer.json"), then
// serves until it is killed.
//
//   update_release_site <folder> <host> [slow]
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "testing/connect_proxy.h"
#include "testing/digest.h"
#include "testing/server.h"
#include "update/check.h"
#include "update/manifest.h"

using tessary_testing::hex_sha256;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: update_release_site <folder> <host> [slow]\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const bool slow = argc == 4 && std::string_view(argv[3]) == "slow";
  const std::string release(3 * 1024 * 1024, 'r');
  tessary_update::manifest::Manifest m;
  m.platform = "macos";
  m.target = "prod";
  m.version = "0.2.0";
  m.file = "Ambervane-0.2.0.dmg";
  m.size = release.size();
  m.sha256 = hex_sha256(release);
  m.released = "2026-12-01";
  m.notes.en = {"Faster start-up", "The week chart marks days off"};
  const std::string manifest = m.to_text();

  tessary_testing::ServerOptions options;
  options.pki = std::make_shared<tessary_testing::Pki>(std::vector<std::string>{argv[2]});
  tessary_testing::Server server(
      [&](const tessary_testing::Received& r) {
        if (r.target == "/ambervane/downloads/latest-macos.json") {
          return tessary_testing::Reply::text(200, manifest);
        }
        if (r.target == "/ambervane/downloads/Ambervane-0.2.0.dmg") {
          tessary_testing::Reply reply = tessary_testing::Reply::text(200, release);
          // Slow enough for the progress bar to be seen; "slow": about five seconds in all.
          reply.trickle = slow ? 64 * 1024 : 256 * 1024;
          reply.trickle_every = tessary_testing::Millis(slow ? 100 : 50);
          return reply;
        }
        return tessary_testing::Reply::text(404, "");
      },
      options);
  tessary_testing::ConnectProxy proxy(server.port());

  tessary_update::check::Offer offer{m, tessary_update::check::changes(m)};
  std::ofstream(folder + "/offer.json") << offer.to_text();
  std::ofstream(folder + "/ca.pem") << options.pki->ca_pem();
  std::ofstream(folder + "/proxy") << proxy.url();

  for (;;) ::pause();
}
