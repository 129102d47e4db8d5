// The plugin's game work for each handled event, over its process-wide state: the economy's
// pending preparations and take live here for the lifetime of the loaded library.
#include "lib/game_work.hpp"

#include "economy/request_processing.hpp"

namespace korvalen::plugin {

void run_game_work(PluginState& state, sdk::EventId event, std::uint64_t base) {
  static economy::PendingGameCalls pending;
  const auto game = economy::game_access(state.process, state.addresses);
  economy::run_event_work(game, pending, event, state.started_count, base, state.game_folder,
                          [&state](std::string_view line) { log_line(state, line); });
}

}  // namespace korvalen::plugin
