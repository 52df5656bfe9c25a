// The fake Claude service for end-to-end runs of the application: it prints where its proxy
// listens and which authority to trust, then answers until it gets SIGTERM or SIGINT (or, with
// --until-stdin-closes, until its standard input ends). The application under test finds it
// through HTTPS_PROXY and trusts it through SSL_CERT_FILE, as it would a user's proxy.
//
//   fake_claude_service [--answer PATH STATUS BODY]... [--until-stdin-closes]
//
// Each --answer adds one answer to the sequence of PATH (the last one repeats); a path given no
// answer keeps its default: a usage, a profile and a token answer that all succeed. At the end
// the requests received are printed, one "seen METHOD HOST/PATH" line each.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_claude.h"

namespace {

using tessary_testing::Reply;

int usage() {
  std::fputs("usage: fake_claude_service [--answer PATH STATUS BODY]... [--until-stdin-closes]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::vector<Reply>> answers;
  bool until_stdin_closes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--answer" && i + 3 < argc) {
      char* end = nullptr;
      const long status = std::strtol(argv[i + 2], &end, 10);
      if (end == argv[i + 2] || *end != '\0' || status < 100 || status > 599) return usage();
      answers[argv[i + 1]].push_back(Reply::text(static_cast<int>(status), argv[i + 3]));
      i += 3;
    } else if (arg == "--until-stdin-closes") {
      until_stdin_closes = true;
    } else {
      return usage();
    }
  }

  // The signals that end the run are taken by sigwait below, on this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  tessary_testing::FakeClaude fake;
  fake.answer("/api/oauth/usage", {Reply::text(200, tessary_testing::usage_answer(23.0, 41.5))});
  fake.answer("/api/oauth/profile",
              {Reply::text(200, tessary_testing::profile_answer("default_claude_pro"))});
  fake.answer(
      "/v1/oauth/token",
      {Reply::text(200, tessary_testing::token_answer("fake-access", "fake-refresh", 28800))});
  for (auto& [path, replies] : answers) fake.answer(path, std::move(replies));

  std::printf("port %u\nproxy %s\nca %s\n", static_cast<unsigned>(fake.port()),
              fake.proxy_url().c_str(), fake.ca_file().c_str());
  std::fflush(stdout);

  if (until_stdin_closes) {
    std::thread([] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }
  int sig = 0;
  sigwait(&stop, &sig);

  for (const auto& line : fake.lines()) std::printf("seen %s\n", line.c_str());
  std::fflush(stdout);
  return 0;
}
