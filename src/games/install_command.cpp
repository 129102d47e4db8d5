// The `install_plugin` command body; see install_command.hpp.
#include "games/install_command.hpp"

#include <fmt/core.h>

#include "games/discovery.hpp"

namespace korvalen::games {

std::expected<void, std::string> install_plugin_command(ClientState& state,
                                                        const Services& services,
                                                        std::span<const CarriedPlugin> rows,
                                                        ReplaceFile replace) {
  for (const auto& install : find_game_installs(*services.system)) {
    if (auto done = install_plugin_files(install.path, rows, replace); !done) {
      return std::unexpected(
          fmt::format("Impossible d'écrire dans {} ({}). Fermez le jeu puis réessayez.",
                      display_text(plugins_dir(install.path)), done.error()));
    }
  }
  auto statuses = list_install_status(*services.system, rows);
  state.lock()->installs = std::move(statuses);
  return {};
}

}  // namespace korvalen::games
