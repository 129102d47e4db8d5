// Records that live in the shared client state although other subsystems fill them: the live
// gauges and the position from the telemetry, the activity summary from the tracker server, the
// game installs, and a downloaded update waiting to be installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client_state/game.hpp"

namespace korvalen {

struct LiveTelemetry {
  float speed_kmh = 0;
  float fuel_l = 0;
  float fuel_capacity_l = 0;
  float remaining_km = 0;
  float cargo_damage = 0;
  bool operator==(const LiveTelemetry&) const = default;
};

struct PositionReport {
  Game game = Game::Ets2;
  double x = 0;
  double z = 0;
  double heading = 0;
  float speed_kmh = 0;
  bool operator==(const PositionReport&) const = default;
};

struct RecentJob {
  std::string cargo_name;
  std::string source_city;
  std::string destination_city;
  std::string status;
  std::optional<double> distance_km;
  bool operator==(const RecentJob&) const = default;
};

struct Summary {
  std::uint32_t deliveries = 0;
  double distance_km = 0;
  std::optional<std::string> vtc_name;
  std::vector<RecentJob> recent;
  bool operator==(const Summary&) const = default;
};

struct InstallStatus {
  std::string path;
  Game game = Game::Ets2;
  bool plugin_installed = false;
  bool plugin_outdated = false;
  bool operator==(const InstallStatus&) const = default;
};

struct PendingUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text as the release description gave it
  std::string download_url;
  std::string signature;
  std::string package;  // the whole downloaded package
};

}  // namespace korvalen
