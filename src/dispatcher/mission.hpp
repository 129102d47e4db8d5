// The dispatcher's side of the mission records (client_state/missions.hpp): how a save writer's
// failure becomes the answer that the page shows.
#pragma once

#include "client_state/missions.hpp"
#include "text/key.hpp"

namespace korvalen::dispatcher {

// The save writer still names the shared records and the key through the dispatcher.
using korvalen::DispatchMode;
using korvalen::DispatchResult;
using korvalen::Mission;
using korvalen::NoSave;
using korvalen::NotText;
using korvalen::PlacedOffer;
using korvalen::SaveError;
using korvalen::Unusable;
using text::normalise_key;

DispatchError to_dispatch_error(const SaveError& error);

}  // namespace korvalen::dispatcher
