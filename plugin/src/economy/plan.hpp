// Freight-market planning: which offer of the departure city is rewritten, to which destination,
// with which cargo and trailer, and with which distance, or the French reason why not. Reads
// game memory only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "economy/game_access.hpp"
#include "economy/market.hpp"

namespace korvalen::plugin::economy {

enum class CargoSource { market, new_cargo };

struct NewCargo {
  std::uint64_t cargo = 0;
  std::uint64_t variant = 0;
  std::uint64_t definition = 0;
  std::uint32_t units = 0;
};

// Route block of the rewritten offer: copied from a reference offer, the request's km, or kept.
struct DistanceCopy {
  std::uint64_t reference = 0;
};
struct DistanceKm {
  std::uint16_t km = 0;
};
using Distance = std::variant<std::monostate, DistanceCopy, DistanceKm>;

struct Plan {
  CargoSource cargo_source = CargoSource::market;
  NewCargo new_cargo;  // only for CargoSource::new_cargo
  bool cargo_change = false;
  std::uint64_t change_company = 0;  // whose trailers are prepared again on a cargo change
  std::string source;
  std::string target;
  std::string cargo;
  std::optional<std::uint32_t> time;
  Distance distance;
  std::uint64_t source_company = 0;
  std::uint64_t source_offer = 0;
  std::uint64_t donor_offer = 0;
};

std::expected<Plan, std::string> plan_offer(const GameAccess& game, std::uint64_t base,
                                            const MissionRequest& request,
                                            bool allow_repreparation);

// The same planning over a given reader (the benchmark compares span and field-by-field reads).
std::expected<Plan, std::string> plan_offer_with(EconomyReader& reader,
                                                 const MissionRequest& request,
                                                 bool allow_repreparation);

// How many units of a cargo fit on a trailer, by volume and by payload; never 0.
std::uint32_t compute_units(float unit_volume, float unit_mass, float max_mass, float own_mass,
                            float volume);

}  // namespace korvalen::plugin::economy
