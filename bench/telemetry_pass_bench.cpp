// The cost of one telemetry pass beside a running game: open the named memory, copy its 4,400
// bytes, decode them, publish under the lock and run the state machine, on a pass that makes no
// event (the pass of nearly every 250 ms). Goal: well under 20 microseconds.
#include <benchmark/benchmark.h>

#include "telemetry/job_tracker.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/telemetry_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::telemetry {
namespace {

void tracking_pass(benchmark::State& bench, bool game_running) {
  test_support::TempDir dir;
  test_support::TelemetryWriter game;
  test_support::ManualClock clock;
  Services services{&platform::default_system(), &clock, ""};
  ClientState state(dir / "state.json", ClientData{});
  JobVarozur tracker;
  if (game_running) {
    game.load_game(1);
    game.set_paused(false);
    game.set_speed_ms(22.0f);
    game.set_fuel(300.0f);
    game.start_job(test_support::TelemetryJob{});
  }
  tracker.pass(state, read_snapshot(game.name()), services);  // the job starts here
  if (game_running && !tracker.job) bench.SkipWithError("the job did not start");
  for (auto _ : bench) {
    tracker.pass_count = 1;  // keep clear of the passes that save every 30 s
    tracker.pass(state, read_snapshot(game.name()), services);
  }
  if (state.lock()->persisted.queue.size() != (game_running ? 1u : 0u))
    bench.SkipWithError("a measured pass made an event");
}

void BM_PassWhileDriving(benchmark::State& bench) {
  tracking_pass(bench, true);
}
void BM_PassWithoutGame(benchmark::State& bench) {
  tracking_pass(bench, false);
}

BENCHMARK(BM_PassWhileDriving)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PassWithoutGame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace korvalen::telemetry

BENCHMARK_MAIN();
