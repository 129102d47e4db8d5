// Writes the seed inputs of telemetry_fuzz (fuzz/corpus/telemetry_fuzz): runs of telemetry
// memories made by the telemetry fixture, one 4,400-byte memory per tracker pass, so fuzzing
// starts from a game with a job on the map, from every gameplay incident, from a game run that
// the plugin's clock follows and from a plugin that is not active. Each seed is also run through
// the real tracker here, and the events it makes are printed, so a seed that no longer reaches
// its path is seen at once.
//
//   telemetry_fuzz_seeds <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client_state/client_event.hpp"
#include "platform/shared_memory.hpp"
#include "telemetry/job_tracker.hpp"
#include "telemetry/snapshot.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/telemetry_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace korvalen;
using test_support::TelemetryWriter;
namespace field = test_support::telemetry_field;

constexpr std::size_t kFrame = telemetry::kSnapshotBytes;

// The memories of one seed: `steps` each change the fixture's memory, then its first bytes are
// taken as the next pass's memory.
std::string record(const std::vector<std::function<void(TelemetryWriter&)>>& steps) {
  TelemetryWriter writer;
  std::string out;
  for (const auto& step : steps) {
    step(writer);
    std::vector<std::uint8_t> memory(kFrame);
    if (!platform::copy_shared_memory(writer.name(), memory)) std::abort();
    out.append(memory.begin(), memory.end());
  }
  return out;
}

// The events the fuzz target's own loop makes of a seed (its byte 4301 picks a saved job).
std::vector<std::string> events_of(const std::string& seed) {
  test_support::TempDir dir;
  ClientData initial;
  if (seed.size() > 4301 && (seed[4301] & 1))
    initial.persisted.active_job = ActiveJob{
        .client_job_id = "5b0f3a0e-8d2c-4c4e-9b1a-2f6d7e8a9c01", .fingerprint = "Ets2||||||0"};
  ClientState state(dir.path() / "state.json", std::move(initial));
  test_support::ManualClock clock;
  Services services{nullptr, &clock, ""};
  auto tracker = telemetry::JobVarozur::resume(state);
  for (std::size_t at = 0; at < seed.size(); at += kFrame) {
    std::span<const std::uint8_t> memory(reinterpret_cast<const std::uint8_t*>(seed.data()) + at,
                                         kFrame);
    clock.sleep(std::chrono::milliseconds(250));
    tracker.pass(state, telemetry::decode_snapshot(memory), services);
  }
  std::vector<std::string> out;
  for (const auto& event : state.lock()->persisted.queue) out.push_back(event_json(event));
  return out;
}

void drive(TelemetryWriter& w, float speed, float fuel, float navigation_m) {
  w.set_paused(false);
  w.set_speed_ms(speed);
  w.set_fuel(fuel);
  w.put_f32(field::navigation_distance, navigation_m);
  w.put_f64(field::world_x, -31200.5);
  w.put_f64(field::world_z, -8800.25);
  w.set_heading(0.25);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: telemetry_fuzz_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const auto load = [](TelemetryWriter& w) {
    w.load_game(1);
    w.put_f32(field::fuel_capacity_l, 600);
    w.set_fuel(400);
  };
  const auto start = [](TelemetryWriter& w) { w.start_job({}); };
  const auto go = [](float speed, float fuel, float navigation) {
    return [=](TelemetryWriter& w) { drive(w, speed, fuel, navigation); };
  };
  // A step a pass later: the plugin's clock has moved on by 250 ms.
  const auto tick = [](std::function<void(TelemetryWriter&)> step) {
    return [=](TelemetryWriter& w) {
      w.run_for(std::chrono::milliseconds(250));
      step(w);
    };
  };

  const struct {
    const char* name;
    std::vector<std::function<void(TelemetryWriter&)>> steps;
  } seeds[] = {
      // A job on the map, driven, then delivered.
      {"job_delivered",
       {load, start, go(22.5f, 398, 465000), go(25, 390, 300000), go(0, 380, 50),
        [](TelemetryWriter& w) { w.deliver(); }}},
      // Every incident flag flipped once during a job, then the job cancelled.
      {"incidents",
       {load, start, go(20, 399, 400000), [](TelemetryWriter& w) { w.fine(300, "speeding"); },
        [](TelemetryWriter& w) { w.toll(45); },
        [](TelemetryWriter& w) { w.ferry(900, "calais", "dover"); },
        [](TelemetryWriter& w) {
          w.train(700, "calais", "folkestone");
          w.refuel(180);
        },
        [](TelemetryWriter& w) { w.cancel(5000); }}},
      // Ten minutes into a run whose plugin clock moves on each pass: a job, a fine and two
      // refuels. The fuzz target's restart then replays it from a clock gone back.
      {"clocked_run",
       {[&](TelemetryWriter& w) {
          load(w);
          w.set_plugin_clock(std::chrono::minutes(10));
        },
        tick(start), tick(go(20, 399, 400000)),
        tick([](TelemetryWriter& w) { w.fine(300, "speeding"); }),
        tick([](TelemetryWriter& w) { w.refuel(120); }),
        tick([](TelemetryWriter& w) { w.refuel(35.5f); })}},
      // The client starts with a saved job (byte 4301) that the game no longer has, on ATS.
      {"resumed_job",
       {[](TelemetryWriter& w) {
          w.load_game(2);
          w.put_u8(4301, 1);
        },
        go(10, 200, 1000), [](TelemetryWriter& w) { w.clear_job(); }}},
      // The plugin inactive: a job in a memory whose active byte is clear, another revision, then
      // the game unloading the plugin in the middle of a job.
      {"plugin_inactive",
       {[](TelemetryWriter& w) {
          w.start_job({});
          w.put_u32(field::layout_revision, 12);
          w.put_u32(field::game, 1);
        },
        [](TelemetryWriter& w) { w.load_game(1, 11); }, load, start, go(15, 300, 2000),
        [](TelemetryWriter& w) { w.unload(); }}},
  };
  for (const auto& seed : seeds) {
    const std::string bytes = record(seed.steps);
    std::ofstream(folder / seed.name, std::ios::binary) << bytes;
    std::printf("%s: %zu memories\n", seed.name, bytes.size() / kFrame);
    for (const auto& event : events_of(bytes)) std::printf("  %s\n", event.c_str());
  }
  return 0;
}
