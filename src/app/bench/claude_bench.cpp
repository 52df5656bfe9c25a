// What one Claude poll costs and what a waiting sign-in costs (not run by CTest):
// - PollWithFreshToken: Claude::usage with a token far from its expiry and a plan in the item, so
//   one usage request, through a client whose connection is already open, against the fake
//   service on loopback (its proxy tunnel and TLS included). Reports the median and the 95th
//   percentile of the samples.
// - WaitingAttempt: a sign-in attempt that waits for a browser that never comes, for 30 s; the
//   process's CPU time over that span as a share of one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/claude.h"
#include "app/login.h"
#include "base/json.h"
#include "links/recording_opener.h"
#include "secrets/memory.h"
#include "testing/fake_claude.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1'760'000'000'000;

tessary_net::client::Config config_for(const tessary_testing::FakeClaude& fake) {
  tessary_net::client::Config config;
  const auto env = fake.environment();
  config.env = [env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return config;
}

std::string fresh_item() {
  ambervane_base::json::Writer w;
  w.begin_object().key("claudeAiOauth").begin_object();
  w.key("accessToken").string("access");
  w.key("expiresAt").integer(kNow + 3'600'000);
  w.key("rateLimitTier").string("default_claude_pro");
  w.key("refreshToken").string("refresh");
  w.key("scopes").begin_array().string("user:inference").end_array();
  w.end_object().end_object();
  return w.take();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void PollWithFreshToken(benchmark::State& state) {
  tessary_testing::FakeClaude fake;
  fake.answer("/api/oauth/usage",
              {tessary_testing::Reply::text(200, tessary_testing::usage_answer(12.0, 40.0))});
  auto memory = std::make_shared<tessary_secrets::memory::Memory>();
  memory->put_raw("bench", fresh_item());
  const ambervane::claude::Claude reader{
      tessary_secrets::Vault(std::string(ambervane::claude::kService), memory), "bench"};
  auto client = tessary_net::client::Client::make(config_for(fake));
  if (!reader.usage(*client, kNow)) {  // opens the connection: the client is warm from here
    state.SkipWithError("the first poll failed");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Steady::now();
    auto r = reader.usage(*client, kNow);
    const auto t1 = Steady::now();
    if (!r) {
      state.SkipWithError("a poll failed");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  state.counters["requests"] = static_cast<double>(fake.requests().size());
}
BENCHMARK(PollWithFreshToken)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseRealTime();

// The process's CPU time as the scheduler counts it (exact, not sampled at ticks).
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void WaitingAttempt(benchmark::State& state) {
  tessary_links::system::RecordingOpener browser;  // opens nothing
  auto [tx, rx] = tessary_sync::channel<ambervane::poll::Ask>();
  const ambervane::login::Login login{tx, ambervane::state::create({}),
                                      tessary_net::client::Client::make(),
                                      std::make_shared<std::atomic<std::uint64_t>>(0), [] {}};
  ambervane::login::Tuning tuning;
  tuning.deadline = 60s;
  for (auto _ : state) {
    login.start(tuning);
    while (browser.urls().empty()) std::this_thread::sleep_for(10ms);
    const double cpu0 = cpu_seconds();
    const auto t0 = Steady::now();
    std::this_thread::sleep_for(30s);
    const double cpu = cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
    state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / wall;
    login.cancel();
  }
  std::this_thread::sleep_for(300ms);  // the attempt sees the cancel and closes its listeners
}
BENCHMARK(WaitingAttempt)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tessary_net::init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
