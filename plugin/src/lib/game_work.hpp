// The seam between the plugin's event handling and the work it does in the game: after the frame
// throttle, the TruckersMP guard, the profile set-up and the check that the game executable is
// there, the event callback hands each handled event to run_game_work. The economy library
// defines it (diagnostic dump, pending game calls, request processing, their log lines).
#pragma once

#include <cstdint>

#include "lib/plugin_state.hpp"
#include "lib/sdk.hpp"

namespace korvalen::plugin {

// `base` is the game executable's load address for this event.
void run_game_work(PluginState& state, sdk::EventId event, std::uint64_t base);

}  // namespace korvalen::plugin
