// Reading a release manifest of about 4 KiB (most of it release notes), as a check does.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "update/manifest.h"

namespace {

std::string manifest_of_4_kib() {
  std::string notes;
  for (int i = 0; notes.size() < 3850; ++i) {
    if (!notes.empty()) notes += ",";
    notes += "\" Line " + std::to_string(i) + " of the release notes, with some words. \"";
  }
  return "{\"schema\":1,\"platform\":\"macos\",\"target\":\"prod\",\"version\":\"0.2.0\","
         "\"file\":\"Ambervane-0.2.0.dmg\",\"size\":12345678,\"sha256\":\"" +
         std::string(64, 'a') + "\",\"released\":\"2026-12-01\",\"notes\":{\"en\":[" + notes +
         "],\"uk\":[]}}";
}

void BM_ManifestRead(benchmark::State& state) {
  const std::string text = manifest_of_4_kib();
  const tessary_update::manifest::Build build;
  for (auto _ : state) {
    auto m = tessary_update::manifest::Manifest::read(text, build);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ManifestRead);

// The JSON parse alone, for comparison: most of a read is spent here.
void BM_ParseOnly(benchmark::State& state) {
  const std::string text = manifest_of_4_kib();
  for (auto _ : state) {
    auto v = ambervane_base::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ParseOnly);

}  // namespace

BENCHMARK_MAIN();
