// The outside world of the application's end-to-end test, for its script:
//   live_helper seed ACCOUNT          stores standard input as the Claude sign-in item of ACCOUNT
//   live_helper claude SESSION WEEK DELAY_MS COUNT_FILE
//                                     runs the fake Claude service answering the usage with these
//                                     percentages after DELAY_MS, prints HTTPS_PROXY=... and
//                                     SSL_CERT_FILE=... lines, keeps the number of usage requests
//                                     in COUNT_FILE, and ends when standard input closes.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "secrets/vault.h"
#include "testing/fake_claude.h"

namespace {

// An RFC 3339 UTC time `ahead` seconds from now.
std::string utc_in(long ahead) {
  const std::time_t t = std::time(nullptr) + ahead;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

int seed(const char* account) {
  const std::string item{std::istreambuf_iterator<char>(std::cin), {}};
  const tessary_secrets::Vault vault("Ambervane-claude");
  if (auto r = vault.set(account, item); !r) {
    std::fprintf(stderr, "live_helper: the item was not stored\n");
    return 1;
  }
  return 0;
}

int claude(double session, double week, long delay_ms, const char* count_file) {
  tessary_testing::FakeClaude fake;
  tessary_testing::Reply usage = tessary_testing::Reply::text(
      200, tessary_testing::usage_answer(session, week, utc_in(7200), utc_in(3 * 86400)));
  usage.headers.emplace_back("Content-Type", "application/json");
  usage.head_delay = std::chrono::milliseconds(delay_ms);
  fake.answer("/api/oauth/usage", {usage});
  for (const auto& [name, value] : fake.environment()) {
    std::printf("%s=%s\n", name.c_str(), value.c_str());
  }
  std::fflush(stdout);
  for (;;) {
    struct pollfd in {
      0, POLLIN, 0
    };
    const int ready = ::poll(&in, 1, 200);
    std::size_t usage_requests = 0;
    for (const auto& line : fake.lines()) {
      if (line.find("/api/oauth/usage") != std::string::npos) ++usage_requests;
    }
    std::ofstream(count_file, std::ios::trunc) << usage_requests << "\n";
    if (ready > 0) {
      char c;
      if (::read(0, &c, 1) <= 0) return 0;
    } else if (ready < 0) {
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "seed" && argc == 3) return seed(argv[2]);
  if (command == "claude" && argc == 6) {
    return claude(std::atof(argv[2]), std::atof(argv[3]), std::atol(argv[4]), argv[5]);
  }
  std::fprintf(stderr, "usage: live_helper seed ACCOUNT | claude SESSION WEEK DELAY_MS FILE\n");
  return 2;
}
