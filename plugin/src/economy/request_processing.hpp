// One mission request per handled event: read and delete the request file, plan, prepare the
// trailers, write the offer, schedule the take, and always answer through the result file. Also
// the economy part of the event handling that follows the plugin's guards.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "economy/game_access.hpp"
#include "economy/game_calls.hpp"
#include "lib/mission_files.hpp"

namespace korvalen::plugin::economy {

std::optional<MissionResult> process_request(const GameAccess& game, PendingGameCalls& pending,
                                             EventContext& context,
                                             const std::filesystem::path& game_folder);

// What a handled event does once the guards let it through and the game executable is known:
// the economy dump on the first three starts, the pending game calls, then one request, each
// outcome logged. `started` is the load's counter of "started" events.
void run_event_work(const GameAccess& game, PendingGameCalls& pending, std::uint32_t event,
                    std::atomic<std::uint32_t>& started, std::uint64_t base,
                    const std::optional<std::filesystem::path>& game_folder, const LogSink& log);

}  // namespace korvalen::plugin::economy
