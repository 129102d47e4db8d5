// The position sender: about every 10 s, while a player is signed in and the telemetry gives a
// position, the truck's position goes to the tracker. It only reads the shared state and ignores
// every outcome; a lost report is replaced by the next one.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "server/request.hpp"

namespace korvalen::server {

inline constexpr auto kPositionEvery = std::chrono::seconds(10);

// {"game":..,"x":..,"z":..,"heading":..,"speedKmh":..}; a non-finite value is null.
std::string position_json(const PositionReport& position);

// One cycle after its sleep: sends the position when there is an account and a position.
// Returns whether a report was sent.
bool position_tick(ClientState& state, const Tracker& tracker);

[[noreturn]] void position_thread(std::shared_ptr<ClientState> state, Services services);

}  // namespace korvalen::server
