// A fake release site for the end-to-end test of the shipped program: the loopback HTTPS test
// server, with a certificate for the built-in update site's host, behind a CONNECT proxy that
// sends every tunnel to it. The program under test reaches it through HTTPS_PROXY and trusts it
// through SSL_CERT_FILE, exactly as it would reach the real site through a proxy.
//
// Usage: fake_release_site <folder> <host> <version | none>
// Writes <folder>/ca.pem and <folder>/proxy (the proxy URL), appends the target of every request
// to <folder>/requests, and serves until it is sent SIGTERM.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "testing/connect_proxy.h"
#include "testing/pki.h"
#include "testing/server.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: fake_release_site <folder> <host> <version | none>\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string version = argv[3];
  auto pki = std::make_shared<tessary_testing::Pki>(std::vector<std::string>{argv[2]});
  std::mutex mutex;
  tessary_testing::Server server(
      [&](const tessary_testing::Received& r) {
        {
          std::lock_guard lock(mutex);
          std::ofstream(folder + "/requests", std::ios::app) << r.target << "\n";
        }
        if (r.target != "/ambervane/downloads/latest-macos.json" || version == "none") {
          return tessary_testing::Reply::text(404, "not here");
        }
        return tessary_testing::Reply::text(
            200, "{\"schema\":1,\"platform\":\"macos\",\"target\":\"prod\",\"version\":\"" +
                     version + "\",\"file\":\"Ambervane-" + version +
                     ".dmg\",\"size\":1000,\"sha256\":\"" + std::string(64, 'a') +
                     "\",\"notes\":{\"en\":[\"Test release.\"]}}");
      },
      tessary_testing::ServerOptions{true, pki});
  tessary_testing::ConnectProxy proxy(server.port());
  std::ofstream(folder + "/ca.pem") << pki->ca_pem();
  std::ofstream(folder + "/proxy.tmp") << proxy.url();
  std::rename((folder + "/proxy.tmp").c_str(), (folder + "/proxy").c_str());

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
