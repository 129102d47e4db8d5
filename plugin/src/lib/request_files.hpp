// The plugin's side of the shared files: the settings file, the claim of a waiting request and
// the answer written through a temporary file, and the refusal of a waiting request while the
// plugin may not touch the game.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/mission_files.hpp"

namespace korvalen::plugin {

// The names the plugin alone uses in the game folder: a request it has claimed, and an answer on
// its way to the result file.
inline constexpr std::string_view kClaimedRequestFileName = "korvalen-mission.txt.lue";
inline constexpr std::string_view kPendingResultFileName = "korvalen-mission-result.txt.tmp";

// True when the settings file in the game folder allows the plugin to act under TruckersMP; any
// failure keeps the protection on.
bool truckersmp_allowed(const std::filesystem::path& game_folder);

// Takes the waiting request out of the client's way before reading it: the request file is
// renamed to the plugin's private name, read and removed, so a request that the client moves
// into place meanwhile stays for the next event instead of being deleted unread. First puts in
// place an answer that an earlier event could not move (finish_result). None when there is no
// request, when it cannot be renamed (it stays), or when the claimed text is not UTF-8 (it is
// dropped: the client writes only ASCII lines).
std::optional<std::string> claim_request(const std::filesystem::path& game_folder);

// Writes the answer line to a temporary file and moves it over the result file, which the client
// reads every 100 ms: it sees the previous answer or the whole new line, never a part. When the
// move fails (on Windows, a reader that holds the result file open blocks it), the temporary
// file stays and finish_result moves it at a later event; the game's frame never waits.
void write_result(const std::filesystem::path& game_folder, const MissionResult& result);

// Moves an answer left by an earlier event over the result file. A leftover that does not end
// with its line feed (a write cut short) is removed instead.
void finish_result(const std::filesystem::path& game_folder);

// Claims a waiting request and answers it with `message`, without parsing it; gives the refusal
// it wrote, or none when there was no request or no identifier in it.
std::optional<MissionRefusal> refuse_pending_request(const std::filesystem::path& game_folder,
                                                     std::string_view message);

}  // namespace korvalen::plugin
