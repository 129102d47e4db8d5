// Switching a game to text saves by rewriting the `uset g_save_format` lines of its config.cfg,
// so the save writer can place missions into its saves.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "client_state/game.hpp"

namespace korvalen::dispatcher {

// `any_game_running`: the telemetry names a running game; `game_documents`: the game's Documents
// folder, none when it cannot be resolved. The error is the French message for the page.
std::expected<void, std::string> enable_text_saves(
    bool any_game_running, const std::optional<std::filesystem::path>& game_documents);

}  // namespace korvalen::dispatcher
