// What the economy code is handed by the event handling: the process it reaches the game through,
// and the resolved locations (absent until a usable profile was found).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "economy/plugin_types.hpp"
#include "lib/process.hpp"

namespace korvalen::plugin::economy {

struct GameAccess {
  Process& process;
  const Addresses* addresses = nullptr;  // null: no game memory is ever touched
  const std::optional<TakeDebut>* take_debut = nullptr;
};

// Where diagnostic lines go (the plugin log).
using LogSink = std::function<void(std::string_view)>;

}  // namespace korvalen::plugin::economy
