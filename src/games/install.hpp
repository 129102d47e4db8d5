// Copying the carried plugin libraries into a game's plugins folder, the per-install status the
// page shows, and the in-game plugin's settings file in every game's Documents folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "client_state/client_state.hpp"
#include "client_state/records.hpp"
#include "payload/carried_plugins.hpp"
#include "platform/system.hpp"

namespace korvalen::games {

using payload::CarriedPlugin;

// install folder / bin / win_x64 / plugins
std::filesystem::path plugins_dir(const std::filesystem::path& install);

// A path as the page shows it: valid UTF-8, each invalid sequence replaced by U+FFFD.
std::string display_text(const std::filesystem::path& path);

// True when the plugins folder holds a readable file of the row's name with exactly its bytes.
bool installed_file_matches(const std::filesystem::path& install, const CarriedPlugin& row);

// The move that puts a written sibling file over the installed library; tests replace it to
// play a game that holds its libraries open.
using ReplaceFile = std::expected<void, std::string> (*)(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

// Writes every row that differs into the plugins folder (created with its parents) through a
// `.dll.new` sibling and a move; returns the first system error. Copies from different threads
// into the same folder never interleave.
std::expected<void, std::string> install_plugin_files(
    const std::filesystem::path& install,
    std::span<const CarriedPlugin> rows = payload::carried_plugins(),
    ReplaceFile replace = nullptr);

// One entry per game install found, in the search's order.
std::vector<InstallStatus> list_install_status(
    const platform::System& system,
    std::span<const CarriedPlugin> rows = payload::carried_plugins());

// Writes the settings file with the protection choice into each game's Documents folder that
// exists; a missing folder is not created and every failure is dropped.
void write_truckersmp_settings(const platform::System& system, bool protection_on);

// The choice and the settings files together: `choose` runs under the lock of `state` and gives
// whether the protection is on (the page's command sets the stored choice there first), and the
// files are written with it before any other caller may read or change the choice. So the files
// always end with the last choice made, whichever of the watcher and the command comes second.
void apply_truckersmp_choice(ClientState& state, const platform::System& system,
                             const std::function<bool(Locked&)>& choose);

}  // namespace korvalen::games
