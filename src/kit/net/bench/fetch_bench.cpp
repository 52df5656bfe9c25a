// Fetches an 8 MiB body over loopback HTTPS through the client and reports throughput and the
// peak memory the fetch adds on top of the process's resting size. The server runs in a child
// process so that its own buffers do not count.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "net/client.h"
#include "testing/server.h"

namespace {

constexpr std::size_t kBody = 8u << 20;
std::uint16_t g_port = 0;
std::string g_ca;
double g_peak_extra_mib = 0;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void Fetch8MiB(benchmark::State& state) {
  tessary_net::client::Config config;
  config.ca_file = g_ca;
  config.env = [](std::string_view) { return std::optional<std::string>(); };
  auto client = tessary_net::client::Client::make(config);
  const std::string url = "https://localhost:" + std::to_string(g_port) + "/body";
  for (auto _ : state) {
    auto r = client->request(tessary_net::client::Verb::Get, url).send();
    if (!r || r->body.size() != kBody) {
      state.SkipWithError("fetch failed");
      return;
    }
    benchmark::DoNotOptimize(r->body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
  state.counters["peak_extra_MiB"] = g_peak_extra_mib;
}
BENCHMARK(Fetch8MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tessary_net::init();
  int to_parent[2];
  int from_parent[2];
  if (pipe(to_parent) != 0 || pipe(from_parent) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(to_parent[0]);
    close(from_parent[1]);
    const std::string body(kBody, 'b');
    tessary_testing::Server server(
        [&](const tessary_testing::Received&) { return tessary_testing::Reply::text(200, body); });
    const std::string hello = std::to_string(server.port()) + " " + server.ca_file() + "\n";
    if (write(to_parent[1], hello.data(), hello.size()) < 0) _exit(1);
    char c;
    while (read(from_parent[0], &c, 1) > 0) {
    }
    server.stop();
    _exit(0);
  }
  close(to_parent[1]);
  close(from_parent[0]);
  std::string hello;
  char c;
  while (read(to_parent[0], &c, 1) == 1 && c != '\n') hello.push_back(c);
  const auto space = hello.find(' ');
  if (space == std::string::npos) return 1;
  g_port = static_cast<std::uint16_t>(std::stoi(hello.substr(0, space)));
  g_ca = hello.substr(space + 1);

  // Peak memory of the process's first fetch over its resting size: the body, the connection,
  // TLS and the library's buffers (later fetches reuse memory the allocator kept).
  {
    tessary_net::client::Config config;
    config.ca_file = g_ca;
    config.env = [](std::string_view) { return std::optional<std::string>(); };
    auto client = tessary_net::client::Client::make(config);
    const std::string url = "https://localhost:" + std::to_string(g_port) + "/body";
    reset_peak();
    const long resting = status_kib("VmRSS");
    auto r = client->request(tessary_net::client::Verb::Get, url).send();
    const long peak = status_kib("VmHWM");
    if (!r) return 1;
    g_peak_extra_mib = static_cast<double>(peak - resting) / 1024.0;
    std::printf("first fetch: %zu bytes, peak extra memory %.2f MiB (body %.2f MiB)\n",
                r->body.size(), g_peak_extra_mib, static_cast<double>(kBody) / (1 << 20));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  close(from_parent[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return 0;
}
