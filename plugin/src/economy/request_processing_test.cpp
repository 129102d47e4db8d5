// Tests of request processing: the request and result files in a real folder, the plan and write
// over a synthetic economy, the trailer release and preparation, the pending take.
#include "economy/request_processing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <fmt/format.h>

#include "economy/testing/synthetic_economy.hpp"
#include "economy/testing/vm_process.hpp"
#include "lib/sdk.hpp"

namespace korvalen::plugin::economy {
namespace {

namespace fs = std::filesystem;
using test_support::get;
using test_support::put;

constexpr std::string_view kVersion =
    "le plugin chargé dans le jeu n'a pas la même version que le client, relancez le jeu après "
    "l'avoir mis à jour";

class RequestProcessingTest : public ::testing::Test {
 protected:
  RequestProcessingTest()
      : folder(fs::temp_directory_path() /
               ("korvalen-economy-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(folder);
    process.on_call = [this](const test_support::RecordedCall&) { return std::uint64_t{0}; };
  }
  ~RequestProcessingTest() override { fs::remove_all(folder); }

  void request(std::string_view line) {
    std::ofstream(folder / kRequestFileName, std::ios::binary) << line;
  }
  std::optional<std::string> result_file() {
    std::ifstream in(folder / kResultFileName, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<MissionResult> process_one() {
    EventContext context{economy.base, false};
    return process_request(game, pending, context, folder);
  }

  fs::path folder;
  test_support::SyntheticEconomy economy;
  test_support::VmProcess process;
  std::optional<TakeStart> debut = economy.take_start;
  GameAccess game{process, &economy.addresses, &debut};
  PendingGameCalls pending;
};

TEST_F(RequestProcessingTest, EmptyMalformedAndOverwrittenRequests) {
  request(" \r\n");
  EXPECT_FALSE(process_one());
  EXPECT_FALSE(fs::exists(folder / kRequestFileName));
  EXPECT_FALSE(result_file());

  EXPECT_FALSE(process_one());  // no request file at all

  request("m7 calais paris apples - - 300\n");
  const auto refused = process_one();
  ASSERT_TRUE(refused);
  EXPECT_EQ(std::get<MissionRefusal>(*refused).id, "m7");
  EXPECT_EQ(result_file(), fmt::format("m7 refused {}\n", kVersion));

  // Two requests before one event: the second replaced the first.
  request("m8 calais paris - - - - -\n");
  request("m9 calais paris - - - - -\n");
  process_one();
  EXPECT_TRUE(result_file()->starts_with("m9 refused "));

  // Not UTF-8: claimed and dropped without an answer (the client writes ASCII lines only).
  request("m10 calais\xff paris - - - - -\n");
  EXPECT_FALSE(process_one());
  EXPECT_FALSE(fs::exists(folder / kRequestFileName));
  EXPECT_TRUE(result_file()->starts_with("m9 refused "));
}

TEST_F(RequestProcessingTest, TheAnswerIsWrittenWhenThePlanFailsEarly) {
  GameAccess no_profile{process, nullptr, nullptr};
  request("m1 calais paris - - - - prendre\n");
  EventContext context{economy.base, false};
  process_request(no_profile, pending, context, folder);
  EXPECT_EQ(result_file(),
            "m1 refused version du jeu non prise en charge : mettez à jour Korvalen Varozur\n");
  EXPECT_FALSE(pending.take);
  EXPECT_TRUE(process.writes.empty());
}

TEST_F(RequestProcessingTest, WritesTheOfferAnswersAndKeepsTheTake) {
  const auto calais = economy.company("tesco", "calais");
  const auto offer = economy.offer(calais, "lidl.lyon", economy.cargo("apples"));
  economy.company("carrefour", "paris");

  request("m1 calais paris apples - - 412 prendre\n");
  const auto result = process_one();
  ASSERT_TRUE(result && std::holds_alternative<MissionSuccess>(*result));
  EXPECT_EQ(result_file(), "m1 ok tesco.calais carrefour.paris apples\n");
  EXPECT_EQ(get<std::uint32_t>(offer + test_support::field::offer_length), 15u);
  EXPECT_EQ(get<std::uint16_t>(offer + test_support::field::offer_route), 412);
  ASSERT_TRUE(pending.take);
  EXPECT_EQ(pending.take->company, calais);
  EXPECT_EQ(pending.take->offer, offer);
  EXPECT_EQ(pending.take->economy, economy.economy);
  EXPECT_EQ(pending.take->offer_class, economy.table(economy.addresses[AddressName::offer_table]));
  EXPECT_EQ(pending.take->target, "carrefour.paris");
  EXPECT_TRUE(process.calls.empty());  // the cargo was kept: no release, no preparation

  // A later request without the take leaves the earlier take; a refused one stores none.
  request("m2 calais paris apples - - - -\n");
  process_one();
  request("m3 nowhere paris apples - - - prendre\n");
  process_one();
  EXPECT_EQ(result_file(), "m3 refused aucune offre au départ de nowhere\n");
  ASSERT_TRUE(pending.take);
  EXPECT_EQ(pending.take->offer, offer);
}

TEST_F(RequestProcessingTest, ACargoChangeReleasesPreparedTrailersAndPreparesAgain) {
  const auto calais = economy.company("tesco", "calais");
  const auto place = economy.place_of(calais);
  put(place + test_support::field::place_flags, std::uint32_t{0x2});
  const auto source = economy.offer(calais, "lidl.lyon", economy.cargo("wood"));
  put(source + test_support::field::offer_prepared, std::uint64_t{1});
  const auto lyon = economy.company("lidl", "lyon");
  const auto apples = economy.cargo("apples");
  economy.offer(lyon, "tesco.calais", apples);
  economy.company("carrefour", "paris");

  request("m1 calais paris apples - - - -\n");
  const auto result = process_one();
  ASSERT_TRUE(result && std::holds_alternative<MissionSuccess>(*result));
  EXPECT_EQ(get<std::uint64_t>(source + test_support::field::offer_cargo), apples);
  ASSERT_EQ(process.calls.size(), 2u);
  EXPECT_EQ(process.calls[0].address, economy.base + economy.addresses[AddressName::release]);
  EXPECT_EQ(process.calls[0].args, std::vector<std::uint64_t>{place});
  EXPECT_EQ(process.calls[1].address, economy.base + economy.addresses[AddressName::prepare]);
  ASSERT_EQ(pending.preparations.size(), 1u);
  EXPECT_EQ(pending.preparations[0].place, place);
}

// The player loads another save between the request and the next event: the new economy holds
// other objects, so the preparation and the take planned in the old one never reach the game.
TEST_F(RequestProcessingTest, ASaveLoadedBetweenTwoEventsDropsThePendingCalls) {
  const auto calais = economy.company("tesco", "calais");
  put(economy.place_of(calais) + test_support::field::place_flags, std::uint32_t{0x2});
  const auto source = economy.offer(calais, "lidl.lyon", economy.cargo("wood"));
  put(source + test_support::field::offer_prepared, std::uint64_t{1});
  economy.offer(economy.company("lidl", "lyon"), "tesco.calais", economy.cargo("apples"));
  economy.company("carrefour", "paris");
  std::vector<std::string> lines;
  const LogSink log = [&](std::string_view line) { lines.emplace_back(line); };
  std::atomic<std::uint32_t> started = 3;  // past the dumps

  request("m1 calais paris apples - - - prendre\n");
  run_event_work(game, pending, 2, started, economy.base, folder, log);
  ASSERT_EQ(pending.preparations.size(), 1u);
  ASSERT_TRUE(pending.take);
  const auto calls = process.calls.size();

  put(economy.base + economy.addresses[AddressName::economy], economy.arena.allocate(0x40));
  lines.clear();
  run_event_work(game, pending, 2, started, economy.base, folder, log);
  EXPECT_EQ(process.calls.size(), calls);
  EXPECT_TRUE(pending.preparations.empty());
  EXPECT_FALSE(pending.take);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "préparation des remorques abandonnée : une autre partie a été chargée",
                       "mission non prise : une autre partie a été chargée depuis la demande"}));
}

TEST_F(RequestProcessingTest, AnUnpreparablePlaceIsPlannedAgainWithoutPreparedOffers) {
  const auto calais = economy.company("tesco", "calais");
  put(economy.place_of(calais), std::uint64_t{0});  // not a place the plugin may prepare
  const auto prepared = economy.offer(calais, "lidl.lyon", economy.cargo("wood"));
  put(prepared + test_support::field::offer_prepared, std::uint64_t{1});
  const auto lyon = economy.company("lidl", "lyon");
  economy.offer(lyon, "tesco.calais", economy.cargo("apples"));
  economy.company("carrefour", "paris");

  request("m1 calais paris apples - - - -\n");
  process_one();
  EXPECT_TRUE(result_file()->starts_with(
      "m1 refused le jeu a déjà préparé les remorques des offres de calais et ne les change plus"));
  EXPECT_TRUE(process.writes.empty());
}

TEST_F(RequestProcessingTest, EventWorkDumpsOnTheFirstThreeStartsAndLogsOutcomes) {
  const auto calais = economy.company("tesco", "calais");
  economy.offer(calais, "lidl.lyon", economy.cargo("apples"));
  economy.company("carrefour", "paris");
  std::vector<std::string> lines;
  const LogSink log = [&](std::string_view line) { lines.emplace_back(line); };
  std::atomic<std::uint32_t> started = 0;
  std::size_t dumps = 0;
  for (int i = 0; i < 4; ++i) {
    lines.clear();
    run_event_work(game, pending, sdk::kEventStarted, started, economy.base, folder, log);
    dumps += !lines.empty();
  }
  EXPECT_EQ(dumps, 3u);

  lines.clear();
  request("m1 calais paris apples - - - prendre\n");
  run_event_work(game, pending, 2, started, economy.base, folder, log);
  run_event_work(game, pending, 2, started, economy.base, folder, log);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "mission apples → carrefour.paris inscrite chez tesco.calais",
                       "le jeu n'a pas pris la mission : elle reste au marché du fret"}));
  request("m2 calais paris - - - - -\n");
  run_event_work(game, pending, 2, started, economy.base, std::nullopt, log);
  EXPECT_TRUE(fs::exists(folder / kRequestFileName));  // without a game folder no request is read
}

}  // namespace
}  // namespace korvalen::plugin::economy
