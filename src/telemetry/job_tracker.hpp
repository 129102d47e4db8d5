// The job tracker: the telemetry thread's state from one pass to the next, and the pass that
// publishes the snapshot, turns what happens in the game into job events, queues them and saves
// the state file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "telemetry/snapshot.hpp"

namespace korvalen::telemetry {

EventFlags event_flags(const TelemetrySnapshot& snapshot);

// Identifies a job across client restarts and telemetry gaps:
// "{game short text}|{cargo id}|{source city id}|{source company id}|{destination city id}|
// {destination company id}|{income}".
std::string job_fingerprint(Game game, const TelemetrySnapshot& snapshot);

// Passes that save without an event, while a job is tracked: about every 30 s at 250 ms a pass.
inline constexpr std::uint32_t kSaveEveryPasses = 120;
// Usable passes without the tracked job on the map before it counts as cancelled (2 s).
inline constexpr std::uint32_t kAwayPasses = 8;

// What the state file's job kept of the pass that saved it (its previous_* fields), for the
// first usable pass after a start to compare with.
struct SavedPass {
  EventFlags flags;
  std::optional<float> fuel_l;
  std::optional<float> refuel_l;
  std::optional<std::uint64_t> plugin_clock_us;
  std::optional<std::int64_t> utc_ms;
  bool after_gap = false;  // passes without usable telemetry came before that first usable one
};

struct JobVarozur {
  std::optional<ActiveJob> job;
  std::optional<EventFlags> previous_flags;
  std::uint32_t passes_without_job = 0;
  std::optional<float> previous_fuel_l;
  std::uint32_t pass_count = 0;
  // Read with previous_flags and forgotten with them: the litres of the plugin's last completed
  // refuel, and when that pass read (the plugin's clock and ours).
  std::optional<float> previous_refuel_l;
  std::optional<std::uint64_t> previous_plugin_clock_us;
  std::optional<std::int64_t> previous_utc_ms;
  // From the thread's start until its first usable pass.
  std::optional<SavedPass> saved;

  // Thread start: the tracked job is the one the state file held, with what its last saved pass
  // left to compare with.
  static JobVarozur resume(ClientState& state);

  // The state machine over one pass's usable snapshot (none for an unusable pass); `now` is the
  // pass's one time text, `utc_ms` the same time in milliseconds since 1970. Gives the pass's
  // events in the order they were made.
  std::vector<ClientEvent> advance(const std::optional<TelemetrySnapshot>& usable,
                                   const std::string& now, std::int64_t utc_ms);

  // One whole pass after the read: publish under the lock, run the state machine, queue the
  // events and save when the saving rule says so, all in one critical section.
  void pass(ClientState& state, std::optional<TelemetrySnapshot> snapshot,
            const Services& services);
};

// The second background thread: every 250 ms one read of the telemetry memory and one pass.
// Never returns.
[[noreturn]] void telemetry_thread(std::shared_ptr<ClientState> state, Services services);

}  // namespace korvalen::telemetry
