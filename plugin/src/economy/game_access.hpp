// What the economy code is handed by the event handling: the process it reaches the game through,
// and the resolved locations (absent until a usable profile was found).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "lib/mission_files.hpp"
#include "lib/process.hpp"
#include "profile/addresses.hpp"
#include "profile/set_up.hpp"

namespace korvalen::plugin::economy {

using profile::Addresses;
using profile::AddressName;
using profile::LogSink;
using profile::TakeStart;

struct GameAccess {
  Process& process;
  const Addresses* addresses = nullptr;  // null: no game memory is ever touched
  const std::optional<TakeStart>* take_start = nullptr;
};

// The access a handled event gets from the profile set-up's result.
inline GameAccess game_access(Process& process,
                              const std::optional<profile::GameAddresses>& resolved) {
  if (!resolved) return GameAccess{process, nullptr, nullptr};
  return GameAccess{process, &resolved->addresses, &resolved->take_start};
}

}  // namespace korvalen::plugin::economy
