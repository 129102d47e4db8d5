// Placing a dispatcher mission into the newest text save: one existing job offer of a company in
// the departure city is made to carry a wanted cargo to a company of the arrival city, the save is
// backed up and written back.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "client_state/missions.hpp"
#include "savegame/save_reader.hpp"

namespace korvalen::savegame {

// `game_documents` is the game's Documents folder (none: no save can be found).
std::expected<DispatchResult, SaveError> write_mission_to_save(
    const std::optional<std::filesystem::path>& game_documents, const Mission& mission);

// The in-memory part, on an index already read: rewrites the chosen offer's lines and gives the
// placed offer without its save name.
std::expected<PlacedOffer, SaveError> place_mission_in_index(SaveIndex& index,
                                                             const Mission& mission);

}  // namespace korvalen::savegame
