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

// Writing a placed save: the backup from the bytes as read, then the new text through a
// temporary file beside the save that replaces it, only while the save's stamp is still `read`
// (the one taken when it was read).
std::expected<void, SaveError> write_placed_save(const std::filesystem::path& game_sii,
                                                 const SaveLines& lines,
                                                 const platform::FileStamp& read);

}  // namespace korvalen::savegame
