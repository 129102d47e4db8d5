// The plugin's entry and its event handling, portable over the Process interface: the DLL's two
// exports and the host tests both drive these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/plugin_state.hpp"
#include "lib/sdk.hpp"

namespace korvalen::plugin {

// Makes `state` the state that the event callback works on (the game gives the callback no
// context of ours); null detaches it.
void attach_plugin_state(PluginState* state);

// Steps of scs_telemetry_init over the attached state; always the success code. Nothing thrown
// inside ever reaches the game (it would end the game's process): it is caught and logged.
sdk::Result telemetry_init(PluginState& state, const sdk::InitRecord* record) noexcept;

// One game event as the SDK delivers it, on the attached state; catches and logs like init.
void event_callback(sdk::EventId event, const void* event_info, void* context) noexcept;

// The work of one event on `state`.
void handle_event(PluginState& state, sdk::EventId event);

// The game's Documents folder name for a game identifier, and the game code ("ETS2"/"ATS").
struct GameIdentity {
  std::string_view folder_name;
  std::string_view code;
};
std::optional<GameIdentity> identify_game(const char* game_id);

}  // namespace korvalen::plugin
