// The plugin's side of the settings file and the refusal of a waiting request while the plugin
// may not touch the game.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/mission_files.hpp"

namespace korvalen::plugin {

// True when the settings file in the game folder allows the plugin to act under TruckersMP; any
// failure keeps the protection on.
bool truckersmp_allowed(const std::filesystem::path& game_folder);

// Reads and deletes a waiting request and answers it with `message`, without parsing it; gives
// the refusal it wrote, or none when there was no request or no identifier in it.
std::optional<MissionRefusal> refuse_pending_request(const std::filesystem::path& game_folder,
                                                     std::string_view message);

}  // namespace korvalen::plugin
