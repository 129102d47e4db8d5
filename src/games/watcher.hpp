// The plugin watcher: at start and then every 30 s it brings the carried libraries up to date
// wherever the telemetry library was installed once, refreshes the install list for the page and
// rewrites the in-game plugin's settings file from the stored protection choice.
#pragma once

#include <memory>
#include <span>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "payload/carried_plugins.hpp"

namespace korvalen::games {

// One pass. Every failure is dropped; the next pass tries again.
void plugin_watcher_pass(ClientState& state, const Services& services,
                         std::span<const payload::CarriedPlugin> rows = payload::carried_plugins());

// The thread's body: a pass at once, then one after every 30 s sleep, for ever.
[[noreturn]] void plugin_watcher_thread(std::shared_ptr<ClientState> state, Services services);

}  // namespace korvalen::games
