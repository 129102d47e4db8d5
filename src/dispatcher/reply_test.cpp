// Fetching a mission again from the server, and asking whether the plugin has answered.
#include <gtest/gtest.h>

#include "dispatcher/commands.hpp"
#include "dispatcher/mission_json.hpp"
#include "json/reader.hpp"
#include "tests/support/dispatcher_fixture.hpp"

namespace korvalen::dispatcher {
namespace {

namespace fs = std::filesystem;
using games::test_support::put_file;
using test_support::DispatcherFixture;

TEST(FetchMission, NoAccountIsGoneWithoutAsking) {
  DispatcherFixture f;
  f.state.lock()->persisted.account.reset();
  EXPECT_EQ(fetch_mission(f.state, f.services, "m1"),
            std::unexpected(DispatchError{"gone", "Cette mission n'est plus en cours."}));
  EXPECT_EQ(dispatch_reply(f.state, f.services, "m1"),
            std::unexpected(DispatchError{"gone", "Cette mission n'est plus en cours."}));
  EXPECT_TRUE(f.tracker.requests().empty());
}

TEST(FetchMission, ServerRefusals) {
  const struct {
    int status;
    std::string body;
    DispatchError expected;
  } rows[] = {
      {401, "", {"api", "Session expirée, reconnectez-vous."}},
      {403, "interdit", {"api", "Refusé par le serveur : HTTP 403 interdit"}},
      {429, "ralentissez", {"api", "Serveur injoignable : HTTP 429"}},
      {502, "", {"api", "Serveur injoignable : HTTP 502"}},
  };
  for (const auto& row : rows) {
    DispatcherFixture f;
    f.tracker.answer("GET", "/api/client/dispatches", {row.status, row.body, "text/plain"});
    EXPECT_EQ(fetch_mission(f.state, f.services, "m1"), std::unexpected(row.expected))
        << row.status;
    EXPECT_TRUE(f.state.lock()->persisted.account.has_value());
    auto sent = f.tracker.requests_to("GET", "/api/client/dispatches");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-123");
  }
}

TEST(FetchMission, OneBadMissionSpoilsTheList) {
  for (std::string bad : {R"({"id":"m2"})", R"({"id":"m2","title":"t","game":"FS22"})"}) {
    DispatcherFixture f;
    f.list_missions(R"({"id":"m1","title":"ok"},)" + bad);
    auto result = fetch_mission(f.state, f.services, "m1");
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().code, "api");
    EXPECT_TRUE(result.error().message.starts_with("Serveur injoignable : Failed to read JSON: "))
        << result.error().message;
  }
}

// An answer that breaks off inside "é" right after a title holding " - ": the reading error that
// each command hands the page is valid UTF-8, and its JSON reads back.
TEST(FetchMission, AnAnswerCutInsideACharacterGivesTheReadingErrorInValidText) {
  DispatcherFixture f;
  f.tracker.answer("GET", "/api/client/dispatches",
                   {200, "{\"missions\":[{\"title\":\"Fret - Br\xC3\xA8me\"\xC3\xA9}]}"});
  const std::string reading = "Failed to read JSON: invalid literal at line 1 column 38";
  auto passed = dispatcher_command(f.state, f.services, "GET", "/dispatches", json::Value());
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error(), reading);
  for (const auto& result : {place_mission(f.state, f.services, "m1", false, true),
                             dispatch_reply(f.state, f.services, "m1")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (DispatchError{"api", "Serveur injoignable : " + reading}));
    auto page = dispatch_error_json(result.error());
    EXPECT_TRUE(json::parse_strict(page).has_value()) << page;
  }
}

TEST(FetchMission, FirstExactMatchWins) {
  DispatcherFixture f;
  f.list_missions(R"({"id":"M1","title":"upper"},{"id":"m1","title":"first"},)"
                  R"({"id":"m1","title":"second"})");
  auto mission = fetch_mission(f.state, f.services, "m1");
  ASSERT_TRUE(mission) << mission.error().message;
  EXPECT_EQ(mission->title, "first");
  EXPECT_TRUE(mission->cargos.empty());
  EXPECT_EQ(fetch_mission(f.state, f.services, "m"),
            std::unexpected(DispatchError{"gone", "Cette mission n'est plus en cours."}));
}

TEST(DispatchReply, PendingLiveAndRefused) {
  DispatcherFixture f;
  const fs::path docs = f.use_documents();
  f.list_missions(
      R"({"id":"m1","title":"t","distanceKm":812},{"id":"m2","title":"t","game":"ATS"})");
  const fs::path ets_result = docs / "Euro Truck Simulator 2" / "korvalen-mission-result.txt";
  const fs::path ats_result = docs / "American Truck Simulator" / "korvalen-mission-result.txt";
  const DispatchResult pending{DispatchMode::Pending, std::nullopt};

  EXPECT_EQ(dispatch_reply(f.state, f.services, "m1"), pending);  // no file yet
  put_file(ets_result, "m9 ok a b c\n");
  EXPECT_EQ(dispatch_reply(f.state, f.services, "m1"), pending);  // another mission's answer
  put_file(ets_result, "m1 ok rotterdam bremen wood\n");
  EXPECT_EQ(
      dispatch_reply(f.state, f.services, "m1"),
      (DispatchResult{DispatchMode::Live, PlacedOffer{"rotterdam", "bremen", "wood", 812, ""}}));
  EXPECT_TRUE(fs::exists(ets_result));                            // never deleted by the question
  EXPECT_EQ(dispatch_reply(f.state, f.services, "m2"), pending);  // looked up in ATS's folder
  put_file(ats_result, "m2 ok reno elko logs\n");
  EXPECT_EQ(
      dispatch_reply(f.state, f.services, "m2"),
      (DispatchResult{DispatchMode::Live, PlacedOffer{"reno", "elko", "logs", std::nullopt, ""}}));
  put_file(ets_result, "m1 refused pas de société\n");
  EXPECT_EQ(dispatch_reply(f.state, f.services, "m1"),
            std::unexpected(DispatchError{
                "unusable", "Le jeu n'a pas pu inscrire la mission : pas de société."}));
}

}  // namespace
}  // namespace korvalen::dispatcher
