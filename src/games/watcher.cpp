// The plugin watcher's pass and thread; see watcher.hpp.
#include "games/watcher.hpp"

#include "games/discovery.hpp"
#include "games/install.hpp"
#include "platform/file_system.hpp"

namespace korvalen::games {

void plugin_watcher_pass(ClientState& state, const Services& services,
                         std::span<const payload::CarriedPlugin> rows) {
  const platform::System& system = *services.system;
  for (const auto& install : find_game_installs(system)) {
    // Only a game where the player installed the libraries once is kept current; a game without
    // the telemetry library is never written to.
    if (rows.empty()) break;
    if (!platform::is_file(plugins_dir(install.path) / rows[0].file_name)) continue;
    bool current = true;
    for (const auto& row : rows) {
      if (!installed_file_matches(install.path, row)) {
        current = false;
        break;
      }
    }
    if (!current) (void)install_plugin_files(install.path, rows);  // retried at the next pass
  }

  auto statuses = list_install_status(system, rows);
  apply_truckersmp_choice(state, system,
                          [](Locked& data) { return !data->persisted.truckersmp_protection_off; });
  state.lock()->installs = std::move(statuses);
}

}  // namespace korvalen::games
