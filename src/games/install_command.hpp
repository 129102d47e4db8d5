// The body of the page's `install_plugin` command: install the carried libraries into every game
// found, ETS2 first, and refresh the install list when all went well.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "games/install.hpp"

namespace korvalen::games {

// Stops at the first install that fails, with the French message naming its plugins folder;
// `installs` is then left as it was. `replace` is the move used for each library (tests only).
std::expected<void, std::string> install_plugin_command(
    ClientState& state, const Services& services,
    std::span<const CarriedPlugin> rows = payload::carried_plugins(),
    ReplaceFile replace = nullptr);

}  // namespace korvalen::games
