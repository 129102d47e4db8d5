// Arbitrary telemetry memories through decode, publish and the job tracker's pass: the input is a
// run of 4,400-byte memories (the last one padded with zero bytes), one per pass. Nothing may
// crash, and everything written to state.json must be JSON (every float finite or null) with the
// tracked job's figures finite, so the next start can load it.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "client_state/ids.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "telemetry/job_tracker.hpp"

namespace {

using namespace korvalen;

class StillClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point utc_now() override { return now_; }
  std::chrono::steady_clock::time_point monotonic_now() override { return {}; }
  void sleep(std::chrono::milliseconds d) override { now_ += d; }

 private:
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1772733849)};
};

// A data folder per input, in memory where there is one (saves sync the file), removed after it.
struct DataFolder {
  std::filesystem::path path;
  DataFolder() {
    std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    path = base / fmt::format("korvalen-telemetry-fuzz-{}", new_uuid_v4());
    std::filesystem::create_directories(path);
  }
  ~DataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "telemetry fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  constexpr std::size_t frame = telemetry::kSnapshotBytes;
  if (size == 0 || size > 8 * frame) return 0;
  DataFolder folder;
  auto state_path = folder.path / "state.json";
  StillClock clock;
  Services services{nullptr, &clock, ""};

  auto run = [&](ClientState& state) {
    auto tracker = telemetry::JobVarozur::resume(state);
    for (std::size_t at = 0; at < size; at += frame) {
      std::array<std::uint8_t, frame> memory{};
      std::memcpy(memory.data(), data + at, std::min(frame, size - at));
      clock.sleep(std::chrono::milliseconds(250));
      tracker.pass(state, telemetry::decode_snapshot(memory), services);

      if (tracker.job) {
        check(std::isfinite(tracker.job->max_speed_kmh), "top speed not finite");
        check(std::isfinite(tracker.job->fuel_used_l), "fuel used not finite");
      }
      auto locked = state.lock();
      for (const auto& event : locked->persisted.queue)
        check(json::parse_strict(event_json(event)).has_value(), "an event is not JSON");
    }
    if (auto text = platform::read_file(state_path))
      check(parse_persisted(*text).has_value(), "state.json does not load");
  };

  // Byte 4301 of the first memory belongs to the plugin and is never decoded: it chooses whether
  // the client starts with a saved job, so the paths of a tracked job are reached at once.
  ClientData initial;
  if (size > 4301 && (data[4301] & 1))
    initial.persisted.active_job = ActiveJob{
        .client_job_id = "5b0f3a0e-8d2c-4c4e-9b1a-2f6d7e8a9c01", .fingerprint = "Ets2||||||0"};
  ClientState state(state_path, std::move(initial));
  run(state);
  // Started again on what it saved, beside the same memories.
  ClientData saved;
  saved.persisted = load_state(state_path);
  ClientState restarted(state_path, std::move(saved));
  run(restarted);
  return 0;
}
