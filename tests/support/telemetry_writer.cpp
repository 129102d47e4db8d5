// The telemetry plugin stand-in: little-endian writes at the layout's offsets into the real
// named memory.
#include "tests/support/telemetry_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvalen::test_support {
namespace {

platform::SharedMemory create_or_abort(const std::string& name) {
  auto memory = platform::SharedMemory::create(name, TelemetryWriter::kMemoryBytes);
  if (!memory) {
    std::fprintf(stderr, "cannot create shared memory %s: %s\n", name.c_str(),
                 memory.error().c_str());
    std::abort();
  }
  return std::move(*memory);
}

}  // namespace

std::string TelemetryWriter::unique_name() {
  static std::atomic<unsigned> counter{0};
  return "Local\\KorvalenTelemetryTest-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++);
}

TelemetryWriter::TelemetryWriter(std::string name)
    : name_(std::move(name)), memory_(create_or_abort(name_)) {
  auto all = bytes();
  std::memset(all.data(), 0, all.size());
}

void TelemetryWriter::load_game(std::uint32_t game_id, std::uint32_t revision) {
  put_u8(telemetry_field::sdk_active, 1);
  put_u8(telemetry_field::paused, 1);
  put_u32(telemetry_field::layout_revision, revision);
  put_u32(telemetry_field::game, game_id);
}

void TelemetryWriter::load_new_run(std::uint32_t game_id) {
  auto all = bytes();
  std::memset(all.data(), 0, all.size());
  load_game(game_id);
}

void TelemetryWriter::unload() {
  put_u8(telemetry_field::sdk_active, 0);
  put_u32(telemetry_field::layout_revision, 0);
  put_u32(telemetry_field::game, 0);
}

void TelemetryWriter::close() {
  memory_.reset();
}

std::span<std::uint8_t> TelemetryWriter::bytes() {
  if (!memory_) {
    std::fprintf(stderr, "telemetry memory %s written after it was closed\n", name_.c_str());
    std::abort();
  }
  return memory_->bytes();
}

void TelemetryWriter::start_job(const TelemetryJob& job) {
  using namespace telemetry_field;
  put_text(cargo_id, 64, job.cargo_id);
  put_text(cargo_name, 64, job.cargo_name);
  put_text(source_city_id, 64, job.source_city_id);
  put_text(source_city, 64, job.source_city);
  put_text(source_company_id, 64, job.source_company_id);
  put_text(source_company, 64, job.source_company);
  put_text(destination_city_id, 64, job.destination_city_id);
  put_text(destination_city, 64, job.destination_city);
  put_text(destination_company_id, 64, job.destination_company_id);
  put_text(destination_company, 64, job.destination_company);
  put_text(job_market, 32, job.job_market);
  put_text(truck_brand, 64, job.truck_brand);
  put_text(truck_name, 64, job.truck_name);
  put_u64(income, job.income);
  put_f32(cargo_mass_kg, job.cargo_mass_kg);
  put_u32(planned_distance_km, job.planned_distance_km);
  put_u8(on_job, 1);
}

namespace {
void empty_job(TelemetryWriter& w) {
  using namespace telemetry_field;
  w.put_u8(on_job, 0);
  for (std::size_t at :
       {cargo_id, cargo_name, source_city_id, source_city, source_company_id, source_company,
        destination_city_id, destination_city, destination_company_id, destination_company})
    w.put_text(at, 64, "");
  w.put_text(job_market, 32, "");
  w.put_u64(income, 0);
  w.put_f32(cargo_mass_kg, 0);
  w.put_f32(cargo_damage, 0);
}
}  // namespace

void TelemetryWriter::deliver(const TelemetryDelivery& delivery) {
  using namespace telemetry_field;
  empty_job(*this);
  flip(delivered_flag);
  put_i64(revenue, delivery.revenue);
  put_i32(earned_xp, delivery.earned_xp);
  put_f32(delivered_cargo_damage, delivery.cargo_damage);
  put_f32(delivered_distance_km, delivery.distance_km);
  put_u8(auto_park_used, delivery.auto_park);
  put_u8(auto_load_used, delivery.auto_load);
}

void TelemetryWriter::cancel(std::int64_t penalty) {
  empty_job(*this);
  flip(telemetry_field::cancelled_flag);
  put_i64(telemetry_field::cancel_penalty, penalty);
}

void TelemetryWriter::fine(std::int64_t amount, std::string_view offence) {
  flip(telemetry_field::fined_flag);
  put_i64(telemetry_field::fine_amount, amount);
  put_text(telemetry_field::fine_offence, 32, offence);
}

void TelemetryWriter::toll(std::int64_t amount) {
  flip(telemetry_field::toll_flag);
  put_i64(telemetry_field::toll_amount, amount);
}

void TelemetryWriter::ferry(std::int64_t amount, std::string_view source, std::string_view target) {
  flip(telemetry_field::ferry_flag);
  put_i64(telemetry_field::ferry_amount, amount);
  put_text(telemetry_field::ferry_source, 64, source);
  put_text(telemetry_field::ferry_target, 64, target);
}

void TelemetryWriter::train(std::int64_t amount, std::string_view source, std::string_view target) {
  flip(telemetry_field::train_flag);
  put_i64(telemetry_field::train_amount, amount);
  put_text(telemetry_field::train_source, 64, source);
  put_text(telemetry_field::train_target, 64, target);
}

void TelemetryWriter::refuel(float litres) {
  put_u8(telemetry_field::refuel_paid_flag, 1);
  put_f32(telemetry_field::refuel_l, litres);
}

void TelemetryWriter::run_for(std::chrono::microseconds elapsed) {
  auto bytes = this->bytes();
  std::uint64_t clock = 0;
  for (int i = 7; i >= 0; --i) clock = (clock << 8) | bytes[telemetry_field::plugin_clock_us + i];
  put_u64(telemetry_field::plugin_clock_us, clock + static_cast<std::uint64_t>(elapsed.count()));
}

void TelemetryWriter::flip(std::size_t offset) {
  auto bytes = this->bytes();
  bytes[offset] = bytes[offset] != 0 ? 0 : 1;
}

void TelemetryWriter::put_u8(std::size_t offset, std::uint8_t value) {
  bytes()[offset] = value;
}

void TelemetryWriter::put_u32(std::size_t offset, std::uint32_t value) {
  auto bytes = this->bytes();
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void TelemetryWriter::put_u64(std::size_t offset, std::uint64_t value) {
  auto bytes = this->bytes();
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void TelemetryWriter::put_f32(std::size_t offset, float value) {
  put_u32(offset, std::bit_cast<std::uint32_t>(value));
}

void TelemetryWriter::put_f64(std::size_t offset, double value) {
  put_u64(offset, std::bit_cast<std::uint64_t>(value));
}

void TelemetryWriter::put_text(std::size_t offset, std::size_t width, std::string_view text) {
  auto bytes = this->bytes();
  std::size_t n = std::min(width, text.size());
  std::memcpy(bytes.data() + offset, text.data(), n);
  std::memset(bytes.data() + offset + n, 0, width - n);
}

}  // namespace korvalen::test_support
