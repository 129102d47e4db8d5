// The bodies of the page's three dispatcher commands: the pass-through to the tracker server's
// dispatcher API, placing a mission into the game (live through the in-game plugin, or into the
// newest text save), and asking whether the plugin has answered a pending placing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "dispatcher/mission.hpp"
#include "json/value.hpp"

namespace korvalen::dispatcher {

// `dispatcher` (`method`, `path`, `body`): the server's JSON answer as it stands, or the French
// error string. `body` null means no body.
std::expected<json::Value, std::string> dispatcher_command(ClientState& state,
                                                           const Services& services,
                                                           std::string_view method,
                                                           std::string_view path,
                                                           const json::Value& body);

// The mission with this identifier as the server lists it now.
std::expected<Mission, DispatchError> fetch_mission(ClientState& state, const Services& services,
                                                    std::string_view id);

// `inject_dispatch` (`id`, `liveOnly`, `take`).
std::expected<DispatchResult, DispatchError> place_mission(ClientState& state,
                                                           const Services& services,
                                                           std::string_view id, bool live_only,
                                                           bool take);

// `dispatch_reply` (`id`).
std::expected<DispatchResult, DispatchError> dispatch_reply(ClientState& state,
                                                            const Services& services,
                                                            std::string_view id);

}  // namespace korvalen::dispatcher
