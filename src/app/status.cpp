// Building and writing the status object.
#include "app/status.hpp"

namespace korvalen::app {

ClientStatus build_client_status(const ClientData& data, std::string_view site_url) {
  ClientStatus status;
  const auto& persisted = data.persisted;
  if (persisted.account) {
    status.account_name = persisted.account->name;
    status.account_avatar = persisted.account->avatar_url;
  }
  status.running_game = data.running_game;
  status.plugin_mismatch = data.plugin_mismatch;
  if (persisted.active_job) {
    const auto& job = *persisted.active_job;
    status.current_job =
        CurrentJob{job.cargo, job.city_src, job.city_dst, job.planned_distance_km, job.income};
  }
  status.live = data.live;
  status.summary = data.summary;
  status.site_url = std::string(site_url);
  status.queued = persisted.queue.size();
  status.last_error = data.last_error;
  if (data.pending_update) status.update_version = data.pending_update->version;
  status.installs = data.installs;
  status.discord_presence = !persisted.discord_presence_off;
  status.truckersmp_protection = !persisted.truckersmp_protection_off;
  return status;
}

void write_live_json(json::Writer& out, const std::optional<LiveTelemetry>& live) {
  if (!live) {
    out.null();
    return;
  }
  out.begin_object();
  out.key("speedKmh").f32(live->speed_kmh);
  out.key("fuelL").f32(live->fuel_l);
  out.key("fuelCapacityL").f32(live->fuel_capacity_l);
  out.key("remainingKm").f32(live->remaining_km);
  out.key("cargoDamage").f32(live->cargo_damage);
  out.end_object();
}

void write_summary_json(json::Writer& out, const std::optional<Summary>& summary) {
  if (!summary) {
    out.null();
    return;
  }
  out.begin_object();
  out.key("deliveries").u64(summary->deliveries);
  out.key("distanceKm").f64(summary->distance_km);
  out.key("vtcName").optional_string(summary->vtc_name);
  out.key("recent").begin_array();
  for (const auto& job : summary->recent) {
    out.begin_object();
    out.key("cargoName").string(job.cargo_name);
    out.key("sourceCity").string(job.source_city);
    out.key("destinationCity").string(job.destination_city);
    out.key("status").string(job.status);
    out.key("distanceKm");
    if (job.distance_km) {
      out.f64(*job.distance_km);
    } else {
      out.null();
    }
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

void write_site_url_json(json::Writer& out, std::string_view site_url) {
  out.string(site_url);
}

void write_installs_json(json::Writer& out, const std::vector<InstallStatus>& installs) {
  out.begin_array();
  for (const auto& install : installs) {
    out.begin_object();
    out.key("game").string(game_json_text(install.game));
    out.key("path").string(install.path);
    out.key("pluginInstalled").boolean(install.plugin_installed);
    out.key("pluginOutdated").boolean(install.plugin_outdated);
    out.end_object();
  }
  out.end_array();
}

void write_discord_presence_json(json::Writer& out, bool discord_presence) {
  out.boolean(discord_presence);
}

std::string write_client_status(const ClientStatus& status) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("accountName").optional_string(status.account_name);
  out.key("accountAvatar").optional_string(status.account_avatar);
  out.key("runningGame");
  if (status.running_game) {
    out.string(game_json_text(*status.running_game));
  } else {
    out.null();
  }
  out.key("pluginMismatch").boolean(status.plugin_mismatch);
  out.key("currentJob");
  if (status.current_job) {
    const auto& job = *status.current_job;
    out.begin_object();
    out.key("cargo").string(job.cargo);
    out.key("from").string(job.from);
    out.key("to").string(job.to);
    out.key("plannedDistanceKm").u64(job.planned_distance_km);
    out.key("income").u64(job.income);
    out.end_object();
  } else {
    out.null();
  }
  out.key("live");
  write_live_json(out, status.live);
  out.key("summary");
  write_summary_json(out, status.summary);
  out.key("siteUrl");
  write_site_url_json(out, status.site_url);
  out.key("queued").u64(status.queued);
  out.key("lastError").optional_string(status.last_error);
  out.key("updateVersion").optional_string(status.update_version);
  out.key("installs");
  write_installs_json(out, status.installs);
  out.key("discordPresence");
  write_discord_presence_json(out, status.discord_presence);
  out.key("truckersmpProtection").boolean(status.truckersmp_protection);
  out.end_object();
  return text;
}

}  // namespace korvalen::app
