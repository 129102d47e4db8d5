// The cost of one telemetry pass beside a running game: open the named memory, copy its 4,400
// bytes, decode them, publish under the lock and run the state machine, on a pass that makes no
// event (the pass of nearly every 250 ms). Goal: well under 20 microseconds. The two halves are
// also measured apart (the memory read alone, the tracking of a snapshot already read), since the
// systems differ mostly in the first: Windows opens and maps the memory through its kernel (under
// Wine, through the Wine server).
#include <benchmark/benchmark.h>

#include "telemetry/job_tracker.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/telemetry_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::telemetry {
namespace {

// A loaded game, not paused, driving a job.
void drive(test_support::TelemetryWriter& game) {
  game.load_game(1);
  game.set_paused(false);
  game.set_speed_ms(22.0f);
  game.set_fuel(300.0f);
  game.start_job(test_support::TelemetryJob{});
}

// Passes over the memory (`read_each_pass`) or over one snapshot read before.
void tracking_pass(benchmark::State& bench, bool game_running, bool read_each_pass = true) {
  test_support::TempDir dir;
  test_support::TelemetryWriter game;
  test_support::ManualClock clock;
  Services services{&platform::default_system(), &clock, ""};
  ClientState state(dir / "state.json", ClientData{});
  JobVarozur tracker;
  if (game_running) drive(game);
  auto snapshot = read_snapshot(game.name());
  tracker.pass(state, snapshot, services);  // the job starts here
  if (game_running && !tracker.job) bench.SkipWithError("the job did not start");
  for (auto _ : bench) {
    tracker.pass_count = 1;  // keep clear of the passes that save every 30 s
    tracker.pass(state, read_each_pass ? read_snapshot(game.name()) : snapshot, services);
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
void BM_TrackWhileDriving(benchmark::State& bench) {
  tracking_pass(bench, true, false);
}
void BM_ReadWhileDriving(benchmark::State& bench) {
  test_support::TelemetryWriter game;
  drive(game);
  for (auto _ : bench) benchmark::DoNotOptimize(read_snapshot(game.name()));
}
void BM_ReadWithoutGame(benchmark::State& bench) {
  std::string absent = test_support::TelemetryWriter::unique_name();
  for (auto _ : bench) benchmark::DoNotOptimize(read_snapshot(absent));
}

BENCHMARK(BM_PassWhileDriving)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PassWithoutGame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadWhileDriving)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadWithoutGame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TrackWhileDriving)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace korvalen::telemetry

BENCHMARK_MAIN();
