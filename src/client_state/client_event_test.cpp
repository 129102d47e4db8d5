#include "client_state/client_event.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace korvalen {
namespace {

ClientEvent read(std::string_view text) {
  auto value = json::parse_strict(text);
  EXPECT_TRUE(value.has_value()) << text;
  auto event = read_event(*value);
  EXPECT_TRUE(event.has_value()) << (event ? "" : event.error());
  return event ? *event : ClientEvent{};
}

std::expected<ClientEvent, std::string> try_read(std::string_view text) {
  return read_event(*json::parse_strict(text));
}

TEST(ClientEvent, StartedWithoutOptionalsHasSevenKeys) {
  Started s{.client_job_id = "j",
            .game = Game::Ats,
            .started_at = "2026-03-05T18:04:09.125Z",
            .cargo_id = "c",
            .cargo_name = "C",
            .source_city = "A",
            .destination_city = "B"};
  std::string text = event_json(s);
  EXPECT_EQ(text,
            "{\"type\":\"started\",\"clientJobId\":\"j\",\"game\":\"ATS\",\"startedAt\":"
            "\"2026-03-05T18:04:09.125Z\",\"cargoId\":\"c\",\"cargoName\":\"C\",\"sourceCity\":"
            "\"A\",\"destinationCity\":\"B\"}");
  EXPECT_EQ(read(text), ClientEvent(s));
}

TEST(ClientEvent, EveryKindRoundTripsInBothForms) {
  Started full{"j",         Game::Ets2, "t",     "cid", "Cargo", 1234.5f, "Src",
               "src",       "SrcCo",    "srcco", "Dst", "dst",   "DstCo", "dstco",
               "quick_job", "Scania",   "S",     812u,  99000u};
  Delivered d{"j", "t", -5, 300, 0.5f, 812.25f, 90.0f, 12.25f, true, false};
  Incident i{"j", "e", IncidentKind::Ferry, "t", 500, "Calais → Dover \"a\"\\\t", std::nullopt};
  Incident r{"j", "e2", IncidentKind::Refuel, "t", std::nullopt, std::nullopt, 310.5f};
  Cancelled c{"j", "t", 7};
  for (const ClientEvent& e :
       {ClientEvent(full), ClientEvent(d), ClientEvent(i), ClientEvent(r), ClientEvent(c)}) {
    EXPECT_EQ(read(event_json(e)), e) << event_json(e);
  }
  EXPECT_NE(event_json(d).find("\"cargoDamage\":0.5,\"drivenDistanceKm\":812.25,"
                               "\"maxSpeedKmh\":90.0,\"fuelUsedL\":12.25"),
            std::string::npos);
  EXPECT_NE(event_json(i).find("\"detail\":\"Calais → Dover \\\"a\\\"\\\\\\t\""),
            std::string::npos);
  // Array forms: tag first, then every field, optional ones null.
  EXPECT_EQ(read("[\"cancelled\",\"j\",\"t\",null]"),
            ClientEvent(Cancelled{"j", "t", std::nullopt}));
  EXPECT_EQ(read("[\"incident\",\"j\",\"e\",2,\"t\",500,\"Calais → Dover \\\"a\\\"\\\\\\t\",null]"),
            ClientEvent(i));
  EXPECT_EQ(std::get<Started>(read("{\"type\":\"started\",\"clientJobId\":\"j\",\"game\":1,"
                                   "\"startedAt\":\"t\",\"cargoId\":\"c\",\"cargoName\":\"C\","
                                   "\"sourceCity\":\"A\",\"destinationCity\":\"B\"}"))
                .game,
            Game::Ats);
}

TEST(ClientEvent, CancelledWithoutPenalty) {
  Cancelled c{"j", "t", std::nullopt};
  EXPECT_EQ(event_json(c), "{\"type\":\"cancelled\",\"clientJobId\":\"j\",\"endedAt\":\"t\"}");
  EXPECT_EQ(
      read("{\"type\":\"cancelled\",\"clientJobId\":\"j\",\"endedAt\":\"t\",\"penalty\":null}"),
      ClientEvent(c));
  EXPECT_EQ(
      read(
          "{\"endedAt\":\"t\",\"extra\":{\"x\":[1]},\"type\":\"cancelled\",\"clientJobId\":\"j\"}"),
      ClientEvent(c));
}

TEST(ClientEvent, NonFiniteFloatsSurviveTheStateFile) {
  Delivered d{"j",   "t",  1,     2,    std::nanf(""), std::numeric_limits<float>::infinity(),
              80.0f, 1.0f, false, false};
  std::string text = event_json(d);
  EXPECT_NE(text.find("\"cargoDamage\":null,\"drivenDistanceKm\":null"), std::string::npos);
  auto back = std::get<Delivered>(read(text));
  EXPECT_TRUE(std::isnan(back.cargo_damage));
  EXPECT_TRUE(std::isnan(back.driven_distance_km));
  EXPECT_EQ(event_json(back), text);
}

TEST(ClientEvent, RefusedForms) {
  const char* bad[] = {
      "{\"type\":\"Started\",\"clientJobId\":\"j\",\"endedAt\":\"t\"}",
      "{\"clientJobId\":\"j\",\"endedAt\":\"t\"}",
      "{\"type\":\"delivered\",\"clientJobId\":\"j\",\"endedAt\":\"t\",\"revenue\":1.5,\"xp\":1,"
      "\"cargoDamage\":0,\"drivenDistanceKm\":0,\"maxSpeedKmh\":0,\"fuelUsedL\":0,"
      "\"autoPark\":false,\"autoLoad\":false}",
      "{\"type\":\"delivered\",\"clientJobId\":\"j\",\"endedAt\":\"t\",\"revenue\":1,"
      "\"xp\":2147483648,\"cargoDamage\":0,\"drivenDistanceKm\":0,\"maxSpeedKmh\":0,"
      "\"fuelUsedL\":0,\"autoPark\":false,\"autoLoad\":false}",
      "{\"type\":\"cancelled\",\"clientJobId\":null,\"endedAt\":\"t\"}",
      "{\"type\":\"incident\",\"clientJobId\":\"j\",\"clientEventId\":\"e\",\"kind\":5,"
      "\"occurredAt\":\"t\"}",
      "[\"cancelled\",\"j\",\"t\"]",
      "[\"cancelled\",\"j\",\"t\",null,null]",
      "\"cancelled\"",
      "null",
  };
  for (const char* text : bad) EXPECT_FALSE(try_read(text).has_value()) << text;
}

}  // namespace
}  // namespace korvalen
