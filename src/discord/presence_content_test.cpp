#include "discord/presence_content.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvalen::discord {
namespace {

TEST(TruncateChars, CountsScalarValuesNotBytes) {
  std::string ascii200(200, 'a');
  EXPECT_EQ(truncate_chars(ascii200), std::string(128, 'a'));
  EXPECT_EQ(truncate_chars("court"), "court");
  EXPECT_EQ(truncate_chars(""), "");
  std::string exact(128, 'b');
  EXPECT_EQ(truncate_chars(exact), exact);

  // 130 characters of two, three and four bytes: cut after the 128th whole character.
  std::string mixed;
  for (int i = 0; i < 130; ++i) mixed += (i % 3 == 0) ? "é" : (i % 3 == 1) ? "→" : "🚚";
  std::string cut = truncate_chars(mixed);
  std::size_t chars = 0;
  for (unsigned char c : cut) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 128u);
  EXPECT_EQ(mixed.rfind(cut, 0), 0u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "→");  // the 128th is the second kind, not split
}

TEST(DistanceBucket, RoundsToTensHalfAwayFromZero) {
  struct Case {
    float km;
    std::uint64_t shown;
  } cases[] = {{4.9f, 0},
               {5.0f, 10},
               {1234.4f, 1230},
               {1235.0f, 1240},
               {0.0f, 0},
               {-3.0f, 0},
               {-20.0f, 0},
               {14.99f, 10},
               {15.0f, 20},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 42949672950ull},
               {3e38f, 42949672950ull}};
  for (const auto& c : cases) EXPECT_EQ(distance_bucket(c.km), c.shown) << c.km;
}

ClientData job_data() {
  ClientData data;
  data.running_game = Game::Ets2;
  data.persisted.active_job = ActiveJob{
      .client_job_id = "job-1", .cargo = "Pommes", .city_src = "Lyon", .city_dst = "Paris"};
  return data;
}

TEST(WantedContent, JobLinesWithAndWithoutDistance) {
  ClientData data = job_data();
  auto content = wanted_content(data);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, (PresenceContent{"Livre : Pommes", "Lyon → Paris", "job-1", Game::Ets2}));

  data.live = LiveTelemetry{.remaining_km = 1234.4f};
  EXPECT_EQ(wanted_content(data)->state, "Lyon → Paris · 1230 km restants");
  data.live->remaining_km = 4.9f;
  EXPECT_EQ(wanted_content(data)->state, "Lyon → Paris");

  // The summary's company name only shows without a job.
  data.summary = Summary{.vtc_name = "Transports Durand"};
  EXPECT_EQ(wanted_content(data)->details, "Livre : Pommes");

  // The running game counts, whatever game the job was taken in.
  data.running_game = Game::Ats;
  EXPECT_EQ(wanted_content(data)->game, Game::Ats);
}

TEST(WantedContent, LongAndMultiByteCargoIsCutAt128Characters) {
  ClientData data = job_data();
  data.persisted.active_job->cargo = std::string(200, 'x');
  EXPECT_EQ(wanted_content(data)->details, "Livre : " + std::string(120, 'x'));

  std::string cargo;
  for (int i = 0; i < 125; ++i) cargo += "é";
  data.persisted.active_job->cargo = cargo;
  std::string expected = "Livre : ";
  for (int i = 0; i < 120; ++i) expected += "é";
  EXPECT_EQ(wanted_content(data)->details, expected);

  data.persisted.active_job->city_src = std::string(130, 'L');
  data.live = LiveTelemetry{.remaining_km = 500.0f};
  EXPECT_EQ(wanted_content(data)->state, std::string(128, 'L'));
}

TEST(WantedContent, NoJobLinesFollowTheGameAndTheCompany) {
  ClientData data;
  data.running_game = Game::Ets2;
  EXPECT_EQ(*wanted_content(data), (PresenceContent{"En route, sans mission",
                                                    "Euro Truck Simulator 2", "Ets2", Game::Ets2}));
  data.running_game = Game::Ats;
  EXPECT_EQ(*wanted_content(data), (PresenceContent{"En route, sans mission",
                                                    "American Truck Simulator", "Ats", Game::Ats}));
  data.summary = Summary{};  // a summary without a company name
  EXPECT_EQ(wanted_content(data)->state, "American Truck Simulator");
  data.summary->vtc_name = "Transports Durand";
  EXPECT_EQ(wanted_content(data)->state, "Chauffeur chez Transports Durand");
}

TEST(WantedContent, NothingWhenSwitchedOffOrNoGameRuns) {
  ClientData data = job_data();
  data.persisted.discord_presence_off = true;
  EXPECT_FALSE(wanted_content(data));
  data.persisted.discord_presence_off = false;
  data.running_game.reset();
  EXPECT_FALSE(wanted_content(data));  // a tracked job alone shows nothing
}

}  // namespace
}  // namespace korvalen::discord
