// Stands in for the game's telemetry plugin: creates the named memory at its real size and
// writes the layout's fields at their offsets the way the plugin does (flag flips per gameplay
// event, texts cut to their field, job data emptied at a delivery or cancellation), so tests
// drive the tracker through the real shared memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shared_memory.hpp"

namespace korvalen::test_support {

// Offsets of layout revision 12 (and 13, which differs only far beyond them), written down here on
// their own so a wrong offset in the client's decoder shows up as a failing test instead of being
// mirrored.
namespace telemetry_field {
inline constexpr std::size_t sdk_active = 0, paused = 4, plugin_clock_us = 8, layout_revision = 40,
                             game = 52, planned_distance_km = 100, earned_xp = 640,
                             fuel_capacity_l = 704, cargo_mass_kg = 748, speed = 948, fuel_l = 1000,
                             navigation_distance = 1060, delivered_cargo_damage = 1456,
                             delivered_distance_km = 1460, refuel_l = 1464, cargo_damage = 1468,
                             auto_park_used = 1613, auto_load_used = 1614, world_x = 2200,
                             world_z = 2216, heading = 2224, truck_brand = 2364, truck_name = 2492,
                             cargo_id = 2556, cargo_name = 2620, destination_city_id = 2684,
                             destination_city = 2748, destination_company_id = 2812,
                             destination_company = 2876, source_city_id = 2940, source_city = 3004,
                             source_company_id = 3068, source_company = 3132, job_market = 3404,
                             fine_offence = 3436, ferry_source = 3468, ferry_target = 3532,
                             train_source = 3724, train_target = 3788, income = 4000,
                             cancel_penalty = 4200, revenue = 4208, fine_amount = 4216,
                             toll_amount = 4224, ferry_amount = 4232, train_amount = 4240,
                             on_job = 4300, cancelled_flag = 4302, delivered_flag = 4303,
                             fined_flag = 4304, toll_flag = 4305, ferry_flag = 4306,
                             train_flag = 4307, refuel_paid_flag = 4309;
}  // namespace telemetry_field

struct TelemetryJob {
  std::string cargo_id = "gravel";
  std::string cargo_name = "Gravier";
  std::string source_city_id = "lyon";
  std::string source_city = "Lyon";
  std::string source_company_id = "tradeaux";
  std::string source_company = "Tradeaux";
  std::string destination_city_id = "paris";
  std::string destination_city = "Paris";
  std::string destination_company_id = "stokes";
  std::string destination_company = "Stokes";
  std::string job_market = "freight_market";
  std::string truck_brand = "Renault";
  std::string truck_name = "T High";
  std::uint64_t income = 12500;
  float cargo_mass_kg = 18000;
  std::uint32_t planned_distance_km = 465;
};

struct TelemetryDelivery {
  std::int64_t revenue = 12500;
  std::int32_t earned_xp = 450;
  float cargo_damage = 0.02f;
  float distance_km = 470.5f;
  bool auto_park = false;
  bool auto_load = true;
};

class TelemetryWriter {
 public:
  static constexpr std::size_t kMemoryBytes = 32768;

  // A memory name no other test (nor a parallel ctest run) uses.
  static std::string unique_name();

  // Creates the memory (zero-filled) under `name`; aborts the test program when it cannot.
  explicit TelemetryWriter(std::string name = unique_name());

  const std::string& name() const { return name_; }

  // What the plugin writes when a game loads it: active, paused, revision 12, the game id.
  void load_game(std::uint32_t game_id = 1, std::uint32_t revision = 12);
  // A new game run in the same memory: the plugin, loaded again, fills all of it with zeros
  // before it writes what it writes at load.
  void load_new_run(std::uint32_t game_id = 1);
  // What it writes when the game unloads it, before it lets go of the memory.
  void unload();
  // The game lets go: the memory ceases to exist.
  void close();

  void set_paused(bool paused) { put_u8(telemetry_field::paused, paused); }
  void set_speed_ms(float speed) { put_f32(telemetry_field::speed, speed); }
  void set_fuel(float litres) { put_f32(telemetry_field::fuel_l, litres); }
  void set_heading(double heading) { put_f64(telemetry_field::heading, heading); }
  // The plugin's clock, microseconds since it was loaded: a new run's memory starts it at zero,
  // and it moves on with the game (`run_for`).
  void set_plugin_clock(std::chrono::microseconds since_load) {
    put_u64(telemetry_field::plugin_clock_us, static_cast<std::uint64_t>(since_load.count()));
  }
  void run_for(std::chrono::microseconds elapsed);

  // The game announces a job: its data, then on_job 1.
  void start_job(const TelemetryJob& job);
  // The game announces an empty job configuration.
  void clear_job() { put_u8(telemetry_field::on_job, 0); }
  // job.delivered / job.cancelled: on_job 0, job data emptied, the flag flipped, then the figures.
  void deliver(const TelemetryDelivery& delivery = {});
  void cancel(std::int64_t penalty);
  void fine(std::int64_t amount, std::string_view offence);
  void toll(std::int64_t amount);
  void ferry(std::int64_t amount, std::string_view source, std::string_view target);
  void train(std::int64_t amount, std::string_view source, std::string_view target);
  // A completed refuel: the flag is set once per game run, the litres rewritten every time.
  void refuel(float litres);

  void flip(std::size_t offset);
  void put_u8(std::size_t offset, std::uint8_t value);
  void put_u32(std::size_t offset, std::uint32_t value);
  void put_u64(std::size_t offset, std::uint64_t value);
  void put_i32(std::size_t offset, std::int32_t value) {
    put_u32(offset, static_cast<std::uint32_t>(value));
  }
  void put_i64(std::size_t offset, std::int64_t value) {
    put_u64(offset, static_cast<std::uint64_t>(value));
  }
  void put_f32(std::size_t offset, float value);
  void put_f64(std::size_t offset, double value);
  // Copies at most `width` bytes and zero-fills the rest, as the plugin does: a text that fills
  // its field has no terminating zero.
  void put_text(std::size_t offset, std::size_t width, std::string_view text);

 private:
  std::span<std::uint8_t> bytes();

  std::string name_;
  std::optional<platform::SharedMemory> memory_;
};

}  // namespace korvalen::test_support
