// Reading long JSON texts strictly: a queue of queued events in the state file's form and a list
// of objects as a large dispatcher answer carries them. The time per byte must not grow with the
// length of the list.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.hpp"

namespace {

std::string event_list(std::int64_t count) {
  std::string text = "[";
  for (std::int64_t i = 0; i < count; ++i) {
    if (i) text += ",";
    text += R"({"type":"delivered","clientJobId":"5b0f3a0e-8d2c-4c4e-9b1a-2f6d7e8a9c01",)"
            R"("endedAt":"2026-03-05T18:04:09.125Z","revenue":12500,"xp":450,"cargoDamage":0.02,)"
            R"("drivenDistanceKm":470.5,"maxSpeedKmh":90.0,"fuelUsedL":0.75,"autoPark":false,)"
            R"("autoLoad":true})";
  }
  return text + "]";
}

void BM_ReadObjectList(benchmark::State& state) {
  std::string text = event_list(state.range(0));
  for (auto _ : state) {
    auto value = korvalen::json::parse_strict(text);
    if (!value) state.SkipWithError(value.error().c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadObjectList)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
