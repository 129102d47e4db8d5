// The dispatcher's records: a mission as the tracker server sends it, the two answer shapes of
// the mission commands, the save writer's failures, and the one key normalisation through which
// every city, company and cargo comparison goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client_state/game.hpp"

namespace korvalen::dispatcher {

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

// ASCII letters and digits of `text`, in order, lower-cased.
std::string normalise_key(std::string_view text);

DispatchError to_dispatch_error(const SaveError& error);

}  // namespace korvalen::dispatcher
