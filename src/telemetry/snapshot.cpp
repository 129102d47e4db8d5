// Decoding the telemetry memory and publishing a pass's view of it. The offsets are those of the
// plugin's layout revisions 12 and 13, numbers little-endian; nothing guards the memory against the
// game writing while we copy, so every copy is taken as it is.
#include "telemetry/snapshot.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/shared_memory.hpp"
#include "text/utf8.hpp"

namespace korvalen::telemetry {
namespace {

std::uint64_t little_endian(const std::uint8_t* p, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

struct Reader {
  const std::uint8_t* base;
  bool flag(std::size_t at) const { return base[at] != 0; }
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(little_endian(base + at, 4));
  }
  std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
  std::uint64_t u64(std::size_t at) const { return little_endian(base + at, 8); }
  std::int64_t i64(std::size_t at) const { return static_cast<std::int64_t>(u64(at)); }
  float f32(std::size_t at) const { return std::bit_cast<float>(u32(at)); }
  double f64(std::size_t at) const { return std::bit_cast<double>(u64(at)); }
  std::string text(std::size_t at, std::size_t width) const {
    return decode_text({base + at, width});
  }
};

}  // namespace

std::string decode_text(std::span<const std::uint8_t> field) {
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(field.data(), 0, field.size()));
  std::size_t n = zero == nullptr ? field.size() : static_cast<std::size_t>(zero - field.data());
  return text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(field.data()), n));
}

std::optional<TelemetrySnapshot> decode_snapshot(std::span<const std::uint8_t> memory) {
  if (memory.size() < kSnapshotBytes) return std::nullopt;
  Reader r{memory.data()};
  TelemetrySnapshot s;
  s.sdk_active = r.flag(0);
  if (!s.sdk_active) return std::nullopt;
  s.paused = r.flag(4);
  s.plugin_clock_us = r.u64(8);
  s.layout_revision = r.u32(40);
  switch (r.u32(52)) {
    case 1:
      s.game = Game::Ets2;
      break;
    case 2:
      s.game = Game::Ats;
      break;
    default:
      break;
  }
  s.planned_distance_km = r.u32(100);
  s.earned_xp = r.i32(640);
  s.fuel_capacity_l = r.f32(704);
  s.cargo_mass_kg = r.f32(748);
  s.speed_kmh = std::fabs(r.f32(948)) * 3.6f;
  s.fuel_l = r.f32(1000);
  s.remaining_km = r.f32(1060) / 1000.0f;
  s.delivered_cargo_damage = r.f32(1456);
  s.delivered_distance_km = r.f32(1460);
  s.refuel_l = r.f32(1464);
  s.cargo_damage = r.f32(1468);
  s.auto_park_used = r.flag(1613);
  s.auto_load_used = r.flag(1614);
  s.world_x = r.f64(2200);
  s.world_z = r.f64(2216);
  s.heading = r.f64(2224);
  s.truck_brand = r.text(2364, 64);
  s.truck_name = r.text(2492, 64);
  s.cargo_id = r.text(2556, 64);
  s.cargo_name = r.text(2620, 64);
  s.destination_city_id = r.text(2684, 64);
  s.destination_city = r.text(2748, 64);
  s.destination_company_id = r.text(2812, 64);
  s.destination_company = r.text(2876, 64);
  s.source_city_id = r.text(2940, 64);
  s.source_city = r.text(3004, 64);
  s.source_company_id = r.text(3068, 64);
  s.source_company = r.text(3132, 64);
  s.job_market = r.text(3404, 32);
  s.fine_offence = r.text(3436, 32);
  s.ferry_source = r.text(3468, 64);
  s.ferry_target = r.text(3532, 64);
  s.train_source = r.text(3724, 64);
  s.train_target = r.text(3788, 64);
  s.income = r.u64(4000);
  s.cancel_penalty = r.i64(4200);
  s.revenue = r.i64(4208);
  s.fine_amount = r.i64(4216);
  s.toll_amount = r.i64(4224);
  s.ferry_amount = r.i64(4232);
  s.train_amount = r.i64(4240);
  s.on_job = r.flag(4300);
  s.cancelled_flag = r.flag(4302);
  s.delivered_flag = r.flag(4303);
  s.fined_flag = r.flag(4304);
  s.toll_flag = r.flag(4305);
  s.ferry_flag = r.flag(4306);
  s.train_flag = r.flag(4307);
  s.refuel_paid_flag = r.flag(4309);
  return s;
}

std::optional<TelemetrySnapshot> read_snapshot(std::string_view memory_name) {
  std::array<std::uint8_t, kSnapshotBytes> copy;
  if (!platform::copy_shared_memory(memory_name, copy)) return std::nullopt;
  return decode_snapshot(copy);
}

std::optional<TelemetrySnapshot> publish_snapshot(ClientData& data,
                                                  std::optional<TelemetrySnapshot> snapshot) {
  data.running_game = snapshot ? snapshot->game : std::nullopt;
  data.plugin_mismatch = snapshot && !known_layout_revision(snapshot->layout_revision);
  // Another revision's offsets mean other things: nothing of it may reach the gauges or the jobs.
  if (data.plugin_mismatch) snapshot.reset();

  if (snapshot && snapshot->game) {
    double heading = snapshot->heading;
    if (heading < 0.0) heading = 0.0;
    if (heading > 1.0) heading = 1.0;  // a NaN fails both tests and stays
    data.position = PositionReport{*snapshot->game, snapshot->world_x, snapshot->world_z, heading,
                                   snapshot->speed_kmh};
  } else {
    data.position.reset();
  }
  if (snapshot)
    data.live = LiveTelemetry{snapshot->speed_kmh, snapshot->fuel_l, snapshot->fuel_capacity_l,
                              snapshot->remaining_km, snapshot->cargo_damage};
  else
    data.live.reset();

  if (snapshot && !snapshot->game) snapshot.reset();
  return snapshot;
}

}  // namespace korvalen::telemetry
