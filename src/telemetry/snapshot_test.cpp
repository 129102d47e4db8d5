// Decoding the telemetry memory through the real named memory that the writer fixture fills, and
// the four published fields in each case of the plugin's state.
#include "telemetry/snapshot.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/shared_memory.hpp"
#include "tests/support/telemetry_writer.hpp"

namespace korvalen::telemetry {
namespace {

using test_support::TelemetryWriter;
namespace f = test_support::telemetry_field;

TEST(ReadSnapshot, DecodesEveryFieldAtItsOffset) {
  TelemetryWriter w;
  w.load_game(2);
  w.set_paused(false);
  w.put_u64(f::plugin_clock_us, 0xF123456789ABCDEFull);
  w.put_u64(16, 1);  // the simulated and rendered times, not read
  w.put_u64(24, 2);
  w.put_u32(f::planned_distance_km, 4000000000u);
  w.put_i32(f::earned_xp, -7);
  w.put_f32(f::fuel_capacity_l, 700.5f);
  w.put_f32(f::cargo_mass_kg, 21000.25f);
  w.put_f32(f::speed, -5.0f);
  w.put_f32(f::fuel_l, 312.75f);
  w.put_f32(f::navigation_distance, 12345.0f);
  w.put_f32(f::delivered_cargo_damage, 0.125f);
  w.put_f32(f::delivered_distance_km, 470.5f);
  w.put_f32(f::refuel_l, 88.0f);
  w.put_f32(f::cargo_damage, 0.0625f);
  w.put_u8(f::auto_park_used, 1);
  w.put_u8(f::auto_load_used, 7);  // any non-zero byte is true
  w.put_f64(f::world_x, -1234.5);
  w.put_f64(2208, 99.0);  // Y, not read
  w.put_f64(f::world_z, 6789.25);
  w.put_f64(f::heading, 0.75);
  const std::pair<std::size_t, const char*> texts[] = {{f::truck_brand, "Kenworth"},
                                                       {f::truck_name, "W900"},
                                                       {f::cargo_id, "cattle"},
                                                       {f::cargo_name, "Bétail"},
                                                       {f::destination_city_id, "reno"},
                                                       {f::destination_city, "Reno"},
                                                       {f::destination_company_id, "wal"},
                                                       {f::destination_company, "Wallbert"},
                                                       {f::source_city_id, "fresno"},
                                                       {f::source_city, "Fresno"},
                                                       {f::source_company_id, "cm"},
                                                       {f::source_company, "Chemso"},
                                                       {f::ferry_source, "Calais"},
                                                       {f::ferry_target, "Dover"},
                                                       {f::train_source, "Folkestone"},
                                                       {f::train_target, "Coquelles"}};
  for (auto [at, text] : texts) w.put_text(at, 64, text);
  w.put_text(f::job_market, 32, "cargo_market");
  w.put_text(f::fine_offence, 32, "speeding");
  w.put_u64(f::income, 18446744073709551615ull);
  w.put_i64(f::cancel_penalty, -1);
  w.put_i64(f::revenue, 9000000000ll);
  w.put_i64(f::fine_amount, 500);
  w.put_i64(f::toll_amount, 22);
  w.put_i64(f::ferry_amount, 310);
  w.put_i64(f::train_amount, 400);
  for (std::size_t at : {f::on_job, f::delivered_flag, f::ferry_flag, f::refuel_paid_flag})
    w.put_u8(at, 1);
  w.put_u8(4301, 1);  // the plugin's own bytes beside the flags are not read
  w.put_u8(4308, 1);

  auto s = read_snapshot(w.name());
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->sdk_active);
  EXPECT_FALSE(s->paused);
  EXPECT_EQ(s->plugin_clock_us, 0xF123456789ABCDEFull);
  EXPECT_EQ(s->layout_revision, 12u);
  EXPECT_EQ(s->game, Game::Ats);
  EXPECT_EQ(s->planned_distance_km, 4000000000u);
  EXPECT_EQ(s->earned_xp, -7);
  EXPECT_EQ(s->fuel_capacity_l, 700.5f);
  EXPECT_EQ(s->cargo_mass_kg, 21000.25f);
  EXPECT_EQ(s->speed_kmh, 18.0f);  // the sign of a reversing truck is dropped
  EXPECT_EQ(s->fuel_l, 312.75f);
  EXPECT_EQ(s->remaining_km, 12.345f);
  EXPECT_EQ(s->delivered_cargo_damage, 0.125f);
  EXPECT_EQ(s->delivered_distance_km, 470.5f);
  EXPECT_EQ(s->refuel_l, 88.0f);
  EXPECT_EQ(s->cargo_damage, 0.0625f);
  EXPECT_TRUE(s->auto_park_used);
  EXPECT_TRUE(s->auto_load_used);
  EXPECT_EQ(s->world_x, -1234.5);
  EXPECT_EQ(s->world_z, 6789.25);
  EXPECT_EQ(s->heading, 0.75);
  EXPECT_EQ(s->truck_brand, "Kenworth");
  EXPECT_EQ(s->truck_name, "W900");
  EXPECT_EQ(s->cargo_id, "cattle");
  EXPECT_EQ(s->cargo_name, "Bétail");
  EXPECT_EQ(s->destination_city_id, "reno");
  EXPECT_EQ(s->destination_city, "Reno");
  EXPECT_EQ(s->destination_company_id, "wal");
  EXPECT_EQ(s->destination_company, "Wallbert");
  EXPECT_EQ(s->source_city_id, "fresno");
  EXPECT_EQ(s->source_city, "Fresno");
  EXPECT_EQ(s->source_company_id, "cm");
  EXPECT_EQ(s->source_company, "Chemso");
  EXPECT_EQ(s->job_market, "cargo_market");
  EXPECT_EQ(s->fine_offence, "speeding");
  EXPECT_EQ(s->ferry_source, "Calais");
  EXPECT_EQ(s->ferry_target, "Dover");
  EXPECT_EQ(s->train_source, "Folkestone");
  EXPECT_EQ(s->train_target, "Coquelles");
  EXPECT_EQ(s->income, 18446744073709551615ull);
  EXPECT_EQ(s->cancel_penalty, -1);
  EXPECT_EQ(s->revenue, 9000000000ll);
  EXPECT_EQ(s->fine_amount, 500);
  EXPECT_EQ(s->toll_amount, 22);
  EXPECT_EQ(s->ferry_amount, 310);
  EXPECT_EQ(s->train_amount, 400);
  EXPECT_TRUE(s->on_job);
  EXPECT_FALSE(s->cancelled_flag);
  EXPECT_TRUE(s->delivered_flag);
  EXPECT_FALSE(s->fined_flag);
  EXPECT_FALSE(s->toll_flag);
  EXPECT_TRUE(s->ferry_flag);
  EXPECT_FALSE(s->train_flag);
  EXPECT_TRUE(s->refuel_paid_flag);
}

// The plugin's revision 13 changed only what lies from offset 21,600 on.
TEST(ReadSnapshot, ARevision13MemoryReadsExactlyAsRevision12) {
  TelemetryWriter w;
  w.load_game(1);
  w.set_paused(false);
  w.set_plugin_clock(std::chrono::minutes(5));
  w.start_job({});
  w.set_speed_ms(20.0f);
  w.set_fuel(250.0f);
  w.put_f64(f::world_x, 12.5);
  w.fine(300, "speeding");
  w.refuel(40.0f);
  ClientData as_12;
  auto twelve = publish_snapshot(as_12, read_snapshot(w.name()));
  ASSERT_TRUE(twelve.has_value());

  w.put_u32(f::layout_revision, 13);
  for (std::size_t at = 21600; at < TelemetryWriter::kMemoryBytes; ++at)
    w.put_u8(at, static_cast<std::uint8_t>(at));
  ClientData as_13;
  auto thirteen = publish_snapshot(as_13, read_snapshot(w.name()));
  ASSERT_TRUE(thirteen.has_value());
  EXPECT_EQ(thirteen->layout_revision, 13u);
  thirteen->layout_revision = 12;
  EXPECT_EQ(*thirteen, *twelve);
  EXPECT_EQ(as_13.live, as_12.live);
  EXPECT_EQ(as_13.position, as_12.position);
  EXPECT_EQ(as_13.running_game, Game::Ets2);
  EXPECT_FALSE(as_13.plugin_mismatch);
}

TEST(ReadSnapshot, TextsFillTheirFieldOrStopAtTheFirstZero) {
  TelemetryWriter w;
  w.load_game();
  std::string full(64, 'x');
  full.replace(0, 5, "start");
  w.put_text(f::cargo_name, 64, full);
  w.put_u8(f::cargo_name + 64, 'Z');  // the next field's first byte is not part of the text
  w.put_text(f::cargo_id, 64,
             "ab\xFF"
             "cd");
  w.put_text(f::job_market, 32, std::string(32, 'm'));
  w.put_text(f::source_city, 64, "");
  w.put_u8(f::source_city + 1, 'q');  // bytes after a leading zero do not count
  auto s = read_snapshot(w.name());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->cargo_name, full);
  EXPECT_EQ(s->cargo_id,
            "ab\xEF\xBF\xBD"
            "cd");
  EXPECT_EQ(s->job_market, std::string(32, 'm'));
  EXPECT_EQ(s->source_city, "");
}

// The replacement rule itself is the text module's; a field adds the cut at its first zero byte.
TEST(DecodeText, StopsAtTheFirstZeroAndReplacesBrokenSequences) {
  struct Case {
    std::string in, out;
  };
  using namespace std::string_literals;
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"Besan\xC3\xA7on \xE2\x86\x92 \xF0\x9F\x9A\x9A",
       "Besan\xC3\xA7on \xE2\x86\x92 \xF0\x9F\x9A\x9A"},
      {"ab\0cd"s, "ab"},
      {"\0ab"s, ""},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x86\0\x92"s, r},  // a sequence that the zero cuts off is one U+FFFD
      {"\xC0\x80", r + r},     // the two-byte zero is no zero, and overlong
  };
  for (const auto& c : cases) {
    auto bytes = reinterpret_cast<const std::uint8_t*>(c.in.data());
    EXPECT_EQ(decode_text({bytes, c.in.size()}), c.out) << c.in;
  }
}

struct PublishCase {
  const char* what;
  bool memory;
  std::uint8_t sdk_active;
  std::uint32_t revision;
  std::uint32_t game_id;
  std::optional<Game> running_game;
  bool mismatch;
  bool live;
  bool position;
};

TEST(PublishSnapshot, SetsTheFourFieldsByCase) {
  const PublishCase cases[] = {
      {"no memory", false, 0, 0, 0, std::nullopt, false, false, false},
      {"plugin unloading", true, 0, 12, 1, std::nullopt, false, false, false},
      {"revision 11", true, 1, 11, 1, Game::Ets2, true, false, false},
      {"revision 11, unknown game", true, 1, 11, 9, std::nullopt, true, false, false},
      {"revision 13", true, 1, 13, 1, Game::Ets2, false, true, true},
      {"revision 14", true, 1, 14, 2, Game::Ats, true, false, false},
      {"game id 0", true, 1, 12, 0, std::nullopt, false, true, false},
      {"ETS2", true, 1, 12, 1, Game::Ets2, false, true, true},
      {"ATS", true, 1, 12, 2, Game::Ats, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<TelemetryWriter> w;
    std::string name = TelemetryWriter::unique_name();
    if (c.memory) {
      w.emplace(name);
      w->load_game(c.game_id, c.revision);
      w->put_u8(f::sdk_active, c.sdk_active);
      w->set_speed_ms(10.0f);
      w->put_f32(f::fuel_l, 100.0f);
      w->put_f32(f::fuel_capacity_l, 400.0f);
      w->put_f32(f::navigation_distance, 2500.0f);
      w->put_f32(f::cargo_damage, 1.5f);  // published as read, not clamped
      w->put_f64(f::world_x, 10.5);
      w->put_f64(f::world_z, -20.25);
      w->set_heading(0.5);
    }
    // Each pass starts from what the last pass left, so stale values must be overwritten.
    ClientData data;
    data.running_game = Game::Ats;
    data.plugin_mismatch = !c.mismatch;
    data.live = LiveTelemetry{1, 2, 3, 4, 5};
    data.position = PositionReport{Game::Ats, 1, 2, 0.1, 3};
    auto usable = publish_snapshot(data, read_snapshot(name));
    EXPECT_EQ(data.running_game, c.running_game);
    EXPECT_EQ(data.plugin_mismatch, c.mismatch);
    EXPECT_EQ(usable.has_value(), c.position);
    if (c.live) {
      ASSERT_TRUE(data.live.has_value());
      EXPECT_EQ(*data.live, (LiveTelemetry{36.0f, 100.0f, 400.0f, 2.5f, 1.5f}));
    } else {
      EXPECT_FALSE(data.live.has_value());
    }
    if (c.position) {
      ASSERT_TRUE(data.position.has_value());
      EXPECT_EQ(*data.position, (PositionReport{*c.running_game, 10.5, -20.25, 0.5, 36.0f}));
      EXPECT_EQ(usable->game, c.running_game);
    } else {
      EXPECT_FALSE(data.position.has_value());
    }
  }
}

TEST(PublishSnapshot, ClampsTheHeadingAndKeepsTheSpeedPositive) {
  TelemetryWriter w;
  w.load_game(1);
  w.set_speed_ms(-5.0f);
  const std::pair<double, double> headings[] = {
      {1.25, 1.0}, {-0.1, 0.0}, {0.0, 0.0}, {1.0, 1.0}, {0.3, 0.3}};
  for (auto [written, published] : headings) {
    w.set_heading(written);
    ClientData data;
    publish_snapshot(data, read_snapshot(w.name()));
    ASSERT_TRUE(data.position.has_value());
    EXPECT_EQ(data.position->heading, published) << written;
    EXPECT_EQ(data.position->speed_kmh, 18.0f);
    EXPECT_EQ(data.live->speed_kmh, 18.0f);
  }
  w.set_heading(std::numeric_limits<double>::quiet_NaN());
  ClientData data;
  publish_snapshot(data, read_snapshot(w.name()));
  EXPECT_TRUE(std::isnan(data.position->heading));
}

TEST(PublishSnapshot, TheFirstPassAfterTheGameClosedClearsEverything) {
  TelemetryWriter w;
  w.load_game(1);
  ClientData data;
  ASSERT_TRUE(publish_snapshot(data, read_snapshot(w.name())).has_value());
  ASSERT_TRUE(data.live && data.position && data.running_game);
  w.unload();
  w.close();
  EXPECT_FALSE(publish_snapshot(data, read_snapshot(w.name())).has_value());
  EXPECT_FALSE(data.live || data.position || data.running_game || data.plugin_mismatch);
}

TEST(ReadSnapshot, AMemoryTooSmallForTheLayoutIsNoTelemetry) {
  std::string name = TelemetryWriter::unique_name();
  auto small = platform::SharedMemory::create(name, 4000);
  ASSERT_TRUE(small.has_value());
  small->bytes()[0] = 1;
  EXPECT_FALSE(read_snapshot(name).has_value());
  std::vector<std::uint8_t> short_copy(4399, 1);
  EXPECT_FALSE(decode_snapshot(short_copy).has_value());
}

}  // namespace
}  // namespace korvalen::telemetry
