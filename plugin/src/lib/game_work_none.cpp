// The game work of a plugin built without its economy library: handled events stop after the
// guard and the profile set-up.
#include "lib/game_work.hpp"

namespace korvalen::plugin {

void run_game_work(PluginState&, sdk::EventId, std::uint64_t) {}

}  // namespace korvalen::plugin
