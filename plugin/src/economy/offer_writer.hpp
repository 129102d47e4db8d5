// Writing a planned offer into the game's freight market: destination, time, route block and, on
// a cargo change, the cargo, trailer and units with the game's reference counts kept right.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "economy/game_access.hpp"
#include "economy/plan.hpp"

namespace korvalen::plugin::economy {

std::expected<void, std::string> write_offer(const GameAccess& game, std::uint64_t base,
                                             const Plan& plan);

}  // namespace korvalen::plugin::economy
