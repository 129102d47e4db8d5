// Diagnostic dump of the economy into the plugin log: a summary and one line per offer of the
// companies of one city. Reads game memory only.
#pragma once

#include <cstdint>
#include <string_view>

#include "economy/game_access.hpp"

namespace korvalen::plugin::economy {

void dump_economy(const GameAccess& game, std::uint64_t base, std::string_view city,
                  const LogSink& log);

}  // namespace korvalen::plugin::economy
