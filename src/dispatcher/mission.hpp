// The dispatcher's side of the mission records (client_state/missions.hpp): how a save writer's
// failure becomes the answer that the page shows.
#pragma once

#include "client_state/missions.hpp"

namespace korvalen::dispatcher {

DispatchError to_dispatch_error(const SaveError& error);

}  // namespace korvalen::dispatcher
