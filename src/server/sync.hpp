// The sync thread: the one link for job events and the activity summary. Once at start it
// refreshes the signed-in account's name and avatar; then, once a second, it refreshes the
// summary when due and delivers the oldest queued event. Split into a start-up check and a tick
// that tests run directly with a manual clock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "platform/system.hpp"
#include "server/request.hpp"

namespace korvalen::server {

inline constexpr auto kSyncTick = std::chrono::seconds(1);
inline constexpr auto kSummaryEvery = std::chrono::seconds(300);
inline constexpr auto kUnavailablePause = std::chrono::seconds(15);

// What the thread remembers between ticks.
struct SyncLoop {
  // When the last summary request ended; none at start and whenever a tick finds no account.
  std::optional<std::chrono::steady_clock::time_point> last_summary;
};

enum class TickEnd { Done, ServerUnavailable };

// Refreshes the stored name and avatar from /api/client/me; any failure changes nothing.
void startup_account_check(ClientState& state, const Tracker& tracker);

// One tick after its one-second sleep: first another try at an account token that did not open at
// start, then the summary when due, then at most one event. Returns
// ServerUnavailable when the event met an unreachable server (the loop then pauses 15 s).
TickEnd sync_tick(ClientState& state, SyncLoop& loop, const Tracker& tracker,
                  platform::Clock& clock);

// One turn of the thread's loop: the one-second sleep, the tick, and the 15 s pause after an
// unreachable server.
void sync_cycle(ClientState& state, SyncLoop& loop, const Tracker& tracker, platform::Clock& clock);

// The thread body; never returns.
[[noreturn]] void sync_thread(std::shared_ptr<ClientState> state, Services services);

}  // namespace korvalen::server
