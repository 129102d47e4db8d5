// The two supported games and the incident kinds, with the texts they are exchanged under.
#pragma once

#include <optional>
#include <string_view>

namespace korvalen {

enum class Game { Ets2, Ats };

// "ETS2" / "ATS": the text on the wire, in the state file and in the status object.
constexpr std::string_view game_json_text(Game game) {
  return game == Game::Ets2 ? "ETS2" : "ATS";
}
// "Ets2" / "Ats": used in job fingerprints and as the Discord key of a game without a job.
constexpr std::string_view game_short_text(Game game) {
  return game == Game::Ets2 ? "Ets2" : "Ats";
}
std::optional<Game> game_from_json_text(std::string_view text);

enum class IncidentKind { Fine, Toll, Ferry, Train, Refuel };

constexpr std::string_view incident_kind_text(IncidentKind kind) {
  switch (kind) {
    case IncidentKind::Fine:
      return "FINE";
    case IncidentKind::Toll:
      return "TOLL";
    case IncidentKind::Ferry:
      return "FERRY";
    case IncidentKind::Train:
      return "TRAIN";
    case IncidentKind::Refuel:
      return "REFUEL";
  }
  return "FINE";
}
std::optional<IncidentKind> incident_kind_from_text(std::string_view text);

}  // namespace korvalen
