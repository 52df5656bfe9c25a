// One info line through the logging facade into the journal's daily log.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "journal/journal.h"
#include "log/log.h"

namespace {

// Set only after the journal has opened, so main removes the folder only when the setup made it
// and got that far.
std::filesystem::path g_dir;  // the bench's own logs folder, removed at the end

void BM_InfoLine(benchmark::State& state) {
  // A function-local static: the folder is made and the journal opened once per process, and later
  // runs of the benchmark reuse the result.
  static const bool opened = [] {
    char tmpl[] = "/tmp/journal-bench-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) return false;
    const std::filesystem::path p = made;
    ::setenv("AMBERVANE_DATA_DIR", p.c_str(), 1);
    ::unsetenv("AMBERVANE_LOG");
    tessary_journal::Setup setup;
    // With at_exit off, init registers no atexit hook, so nothing writes into the folder after
    // main has removed it.
    setup.at_exit = false;
    tessary_journal::init({"Ambervane", "AMBERVANE", std::nullopt}, "0.1.8", setup);
    g_dir = p;
    return true;
  }();
  if (!opened) {
    state.SkipWithError("no folder for the journal");
    return;
  }
  for (auto _ : state) {
    tessary_log::info("ambervane::poll", "claude: usage read, week 42.5 %, session 12.0 %");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoLine);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
  return 0;
}
