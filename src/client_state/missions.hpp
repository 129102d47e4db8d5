// The records of a dispatcher mission that several subsystems share: the mission as the tracker
// server sends it, the two answer shapes of the mission commands, and the failures of the save
// writer and of live placing. The dispatcher reads and answers with them; the save writer places
// a mission and answers with them too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client_state/game.hpp"

namespace korvalen {

struct Mission {
  std::string id;
  std::optional<Game> game;  // none counts as ETS2 wherever a game is needed
  std::string title;
  std::optional<std::string> from_city;
  std::optional<std::string> from_city_label;
  std::optional<std::string> from_company;
  std::optional<std::string> to_city;
  std::optional<std::string> to_city_label;
  std::optional<std::string> to_company;
  std::vector<std::string> cargos;
  std::optional<std::string> cargo_label;
  std::optional<std::uint32_t> distance_km;
  bool operator==(const Mission&) const = default;
};

enum class DispatchMode { Live, Pending, Save, None };

struct PlacedOffer {
  std::string source;
  std::string target;
  std::string cargo;
  std::optional<std::uint32_t> distance_km;
  std::string save_name;
  bool operator==(const PlacedOffer&) const = default;
};

struct DispatchResult {
  DispatchMode mode = DispatchMode::None;
  std::optional<PlacedOffer> offer;  // present for Live and Save
  bool operator==(const DispatchResult&) const = default;
};

struct DispatchError {
  std::string code;
  std::string message;
  bool operator==(const DispatchError&) const = default;
};

struct NoSave {
  bool operator==(const NoSave&) const = default;
};
struct NotText {
  bool operator==(const NotText&) const = default;
};
struct Unusable {
  std::string message;
  bool operator==(const Unusable&) const = default;
};
using SaveError = std::variant<NoSave, NotText, Unusable>;

}  // namespace korvalen
