// The in-game plugin's answer line turned into the answer of the mission commands: the offer it
// wrote, or its refusal in its own words.
#pragma once

#include <expected>

#include "dispatcher/mission.hpp"
#include "plugin_files/plugin_files.hpp"

namespace korvalen::dispatcher {

inline std::expected<DispatchResult, DispatchError> live_answer(
    const plugin_files::ResultAnswer& answer, const Mission& mission) {
  if (const auto* refused = std::get_if<plugin_files::ResultRefused>(&answer))
    return std::unexpected(DispatchError{"unusable", refused->message});
  const auto& placed = std::get<plugin_files::ResultPlaced>(answer);
  return DispatchResult{DispatchMode::Live, PlacedOffer{placed.source, placed.target, placed.cargo,
                                                        mission.distance_km, ""}};
}

}  // namespace korvalen::dispatcher
