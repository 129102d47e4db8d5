// The status object that the page asks for every second: one snapshot of the shared state taken
// under its lock, written as compact JSON with its keys in a fixed order after the lock is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_state/client_state.hpp"
#include "json/writer.hpp"

namespace korvalen::app {

struct CurrentJob {
  std::string cargo;
  std::string from;
  std::string to;
  std::uint32_t planned_distance_km = 0;
  std::uint64_t income = 0;
};

// One field per key of the JSON object, in the same order.
struct ClientStatus {
  std::optional<std::string> account_name;
  std::optional<std::string> account_avatar;
  std::optional<Game> running_game;
  bool plugin_mismatch = false;
  std::optional<CurrentJob> current_job;
  std::optional<LiveTelemetry> live;
  std::optional<Summary> summary;
  std::string site_url;
  std::uint64_t queued = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> update_version;
  std::vector<InstallStatus> installs;
  bool discord_presence = true;
  bool truckersmp_protection = true;
};

// Copies what the status needs out of the shared data; call it with the lock held. The tracker
// site's address is not part of the shared state and comes in beside it.
ClientStatus build_client_status(const ClientData& data, std::string_view site_url);

std::string write_client_status(const ClientStatus& status);

void write_live_json(json::Writer& out, const std::optional<LiveTelemetry>& live);
void write_summary_json(json::Writer& out, const std::optional<Summary>& summary);
void write_site_url_json(json::Writer& out, std::string_view site_url);
void write_installs_json(json::Writer& out, const std::vector<InstallStatus>& installs);
void write_discord_presence_json(json::Writer& out, bool discord_presence);

}  // namespace korvalen::app
