// Job events: the facts about the player's jobs that the tracker server must learn. The JSON text
// of an event is the same in the state file's queue and in the request body that delivers it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "client_state/game.hpp"
#include "json/value.hpp"

namespace korvalen {

struct Started {
  std::string client_job_id;
  Game game = Game::Ets2;
  std::string started_at;
  std::string cargo_id;
  std::string cargo_name;
  std::optional<float> cargo_mass_kg;
  std::string source_city;
  std::optional<std::string> source_city_id;
  std::optional<std::string> source_company;
  std::optional<std::string> source_company_id;
  std::string destination_city;
  std::optional<std::string> destination_city_id;
  std::optional<std::string> destination_company;
  std::optional<std::string> destination_company_id;
  std::optional<std::string> market;
  std::optional<std::string> truck_brand;
  std::optional<std::string> truck_model;
  std::optional<std::uint32_t> planned_distance_km;
  std::optional<std::uint64_t> planned_income;
  bool operator==(const Started&) const = default;
};

struct Delivered {
  std::string client_job_id;
  std::string ended_at;
  std::int64_t revenue = 0;
  std::int32_t xp = 0;
  float cargo_damage = 0;
  float driven_distance_km = 0;
  float max_speed_kmh = 0;
  float fuel_used_l = 0;
  bool auto_park = false;
  bool auto_load = false;
  bool operator==(const Delivered&) const = default;
};

struct Cancelled {
  std::string client_job_id;
  std::string ended_at;
  std::optional<std::int64_t> penalty;
  bool operator==(const Cancelled&) const = default;
};

struct Incident {
  std::string client_job_id;
  std::string client_event_id;
  IncidentKind kind = IncidentKind::Fine;
  std::string occurred_at;
  std::optional<std::int64_t> amount;
  std::optional<std::string> detail;
  std::optional<float> liters;
  bool operator==(const Incident&) const = default;
};

using ClientEvent = std::variant<Started, Delivered, Cancelled, Incident>;

// Appends the event's compact JSON object to `out`.
void write_event(std::string& out, const ClientEvent& event);
std::string event_json(const ClientEvent& event);

// Reads one event from a parsed JSON value (object or array form); the error describes the fault.
std::expected<ClientEvent, std::string> read_event(const json::Value& value);

}  // namespace korvalen
