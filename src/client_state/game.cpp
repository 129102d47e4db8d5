// The games and incident kinds read back from the texts they are exchanged under.
#include "client_state/game.hpp"

namespace korvalen {

std::optional<Game> game_from_json_text(std::string_view text) {
  if (text == "ETS2") return Game::Ets2;
  if (text == "ATS") return Game::Ats;
  return std::nullopt;
}

std::optional<IncidentKind> incident_kind_from_text(std::string_view text) {
  for (auto kind : {IncidentKind::Fine, IncidentKind::Toll, IncidentKind::Ferry,
                    IncidentKind::Train, IncidentKind::Refuel})
    if (incident_kind_text(kind) == text) return kind;
  return std::nullopt;
}

}  // namespace korvalen
