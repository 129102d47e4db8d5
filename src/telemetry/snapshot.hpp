// The telemetry snapshot: the values that the client reads from the game plugin's shared memory
// in one pass, decoded from their offsets, and the four things a pass publishes into the shared
// state (running game, plugin mismatch, live gauges, position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client_state/client_state.hpp"
#include "client_state/game.hpp"

namespace korvalen::telemetry {

// The memory the game's telemetry plugin publishes while a game runs with it.
inline constexpr std::string_view kTelemetryMemoryName = "Local\\SCSTelemetry";
// Every field the client reads lies in the first 4,400 bytes (the last one at 4309).
inline constexpr std::size_t kSnapshotBytes = 4400;
// Whether the client knows the offsets of a layout revision: the plugin's revision 13 changed
// only what lies far beyond the fields read here, so it reads exactly as 12.
constexpr bool known_layout_revision(std::uint32_t revision) {
  return revision == 12 || revision == 13;
}

struct TelemetrySnapshot {
  bool sdk_active = false;
  bool paused = false;
  // Microseconds since the plugin was loaded: it starts again with each game run.
  std::uint64_t plugin_clock_us = 0;
  std::uint32_t layout_revision = 0;
  std::optional<Game> game;  // id 1 = ETS2, 2 = ATS, anything else unknown
  std::uint32_t planned_distance_km = 0;
  std::int32_t earned_xp = 0;
  float fuel_capacity_l = 0;
  float cargo_mass_kg = 0;
  float speed_kmh = 0;  // |speed in m/s| * 3.6
  float fuel_l = 0;
  float remaining_km = 0;  // navigation distance in m / 1000
  float delivered_cargo_damage = 0;
  float delivered_distance_km = 0;
  float refuel_l = 0;
  float cargo_damage = 0;
  bool auto_park_used = false;
  bool auto_load_used = false;
  double world_x = 0;
  double world_z = 0;
  double heading = 0;
  std::string truck_brand;
  std::string truck_name;
  std::string cargo_id;
  std::string cargo_name;
  std::string destination_city_id;
  std::string destination_city;
  std::string destination_company_id;
  std::string destination_company;
  std::string source_city_id;
  std::string source_city;
  std::string source_company_id;
  std::string source_company;
  std::string job_market;
  std::string fine_offence;
  std::string ferry_source;
  std::string ferry_target;
  std::string train_source;
  std::string train_target;
  std::uint64_t income = 0;
  std::int64_t cancel_penalty = 0;
  std::int64_t revenue = 0;
  std::int64_t fine_amount = 0;
  std::int64_t toll_amount = 0;
  std::int64_t ferry_amount = 0;
  std::int64_t train_amount = 0;
  bool on_job = false;
  bool cancelled_flag = false;
  bool delivered_flag = false;
  bool fined_flag = false;
  bool toll_flag = false;
  bool ferry_flag = false;
  bool train_flag = false;
  bool refuel_paid_flag = false;
  bool operator==(const TelemetrySnapshot&) const = default;
};

// Decodes a copy of the memory's first bytes (at least kSnapshotBytes; fewer give none). None
// also when the plugin is not active, exactly as when there is no memory at all.
std::optional<TelemetrySnapshot> decode_snapshot(std::span<const std::uint8_t> memory);

// Opens the memory read-only, copies its first kSnapshotBytes and decodes them; none when there
// is no telemetry in this pass. Production reads kTelemetryMemoryName; tests pass their own name.
std::optional<TelemetrySnapshot> read_snapshot(std::string_view memory_name = kTelemetryMemoryName);

// With the lock held: overwrites running_game, plugin_mismatch, position and live from the
// pass's snapshot, and gives the snapshot back when the pass is usable for jobs (active plugin,
// a known layout revision, known game).
std::optional<TelemetrySnapshot> publish_snapshot(ClientData& data,
                                                  std::optional<TelemetrySnapshot> snapshot);

// A field's bytes up to the first zero byte (all of them when there is none), as UTF-8 with each
// invalid sequence replaced by U+FFFD.
std::string decode_text(std::span<const std::uint8_t> field);

}  // namespace korvalen::telemetry
