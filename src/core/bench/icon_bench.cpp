// The status item's drawing: a full two-ring icon with a two-digit centre at scale 2.
#include <benchmark/benchmark.h>

#include "core/icon.h"

namespace {

using ambervane_core::budget::Centre;
using namespace ambervane_core::icon;

void PngTwoRingsTwoDigits(benchmark::State& state) {
  // The icon is built once outside the loop, so only the drawing is timed.
  const Icon icon{99.5, 87.0, Mark::number(Centre::normal(47)), Palette::claude()};
  for (auto _ : state) {
    auto bytes = png(icon, true, 2);
    // Passing the data pointer to DoNotOptimize stops the compiler from dropping the call whose
    // result is otherwise unused.
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(PngTwoRingsTwoDigits)->Unit(benchmark::kMicrosecond);

void RenderTwoRingsTwoDigits(benchmark::State& state) {
  const Icon icon{99.5, 87.0, Mark::number(Centre::normal(47)), Palette::claude()};
  for (auto _ : state) {
    // The same icon, drawn through render_with with Look::dark() and 44.
    auto pm = render_with(icon, Look::dark(), 44);
    benchmark::DoNotOptimize(pm.data.data());
  }
}
BENCHMARK(RenderTwoRingsTwoDigits)->Unit(benchmark::kMicrosecond);

}  // namespace
