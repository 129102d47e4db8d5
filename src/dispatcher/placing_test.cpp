// Placing a mission: the choice between the live path and the save, the request the plugin
// receives, and the wait for its answer.
#include <functional>

#include <gtest/gtest.h>

#include "dispatcher/commands.hpp"
#include "games/install.hpp"
#include "json/reader.hpp"
#include "tests/support/dispatcher_fixture.hpp"

namespace korvalen::dispatcher {
namespace {

namespace fs = std::filesystem;
using games::test_support::file_text;
using games::test_support::put_file;
using test_support::DispatcherFixture;
using namespace std::chrono_literals;

// A manual clock that lets the test act as the plugin at a given moment of the wait.
class PluginClock final : public platform::Clock {
 public:
  explicit PluginClock(korvalen::test_support::ManualClock& inner) : inner_(inner) {}
  std::chrono::milliseconds answer_after{-1};
  std::function<void()> answer;

  std::chrono::system_clock::time_point utc_now() override { return inner_.utc_now(); }
  std::chrono::steady_clock::time_point monotonic_now() override { return inner_.monotonic_now(); }
  void sleep(std::chrono::milliseconds duration) override {
    inner_.sleep(duration);
    waited_ += duration;
    if (answer && waited_ == answer_after) answer();
  }

 private:
  korvalen::test_support::ManualClock& inner_;
  std::chrono::milliseconds waited_{0};
};

constexpr char kEts[] = "Euro Truck Simulator 2";

struct PlacingFixture : DispatcherFixture {
  fs::path docs = use_documents();
  fs::path ets = add_game(steam(), Game::Ets2);
  fs::path ats = add_game(steam(), Game::Ats);
  PluginClock plugin_clock{clock};

  PlacingFixture() {
    set_steam_path(steam().string());
    fs::create_directories(docs / kEts);
    fs::create_directories(docs / "American Truck Simulator");
    services.clock = &plugin_clock;
  }
  void install_plugin(const fs::path& install) {
    put_file(games::plugins_dir(install) / "korvalen_plugin.dll", "MZ plugin");
  }
  void run(std::optional<Game> game) { state.lock()->running_game = game; }
  fs::path request_file() const { return docs / kEts / "korvalen-mission.txt"; }
  fs::path result_file() const { return docs / kEts / "korvalen-mission-result.txt"; }
};

const DispatchResult kPending{DispatchMode::Pending, std::nullopt};
const DispatchResult kNone{DispatchMode::None, std::nullopt};
const DispatchError kNoSave{"no_save", "Aucune sauvegarde trouvée pour ce jeu."};
constexpr char kRoute[] =
    R"({"id":"m1","title":"t","fromCity":"Rotterdam","toCity":"Bremen","cargos":["wood"])";

TEST(PlaceMission, LiveOnlyWhenTheMissionsGameRunsWithThePlugin) {
  const struct {
    std::string name, game;  // the mission's `game` member, "" for none
    std::optional<Game> running;
    bool ets_plugin, ets_plugin_is_folder, ats_plugin;
    bool live;
  } rows[] = {
      {"ets2 mission while ats runs", R"("ETS2")", Game::Ats, true, false, true, false},
      {"no game while ets2 runs", "", Game::Ets2, true, false, false, true},
      {"null game while ets2 runs", "null", Game::Ets2, true, false, false, true},
      {"nothing runs", R"("ETS2")", std::nullopt, true, false, true, false},
      {"only the telemetry plugin", R"("ETS2")", Game::Ets2, false, false, true, false},
      {"plugin name is a folder", R"("ETS2")", Game::Ets2, false, true, true, false},
  };
  for (const auto& row : rows) {
    for (bool live_only : {true, false}) {
      PlacingFixture f;
      put_file(games::plugins_dir(f.ets) / "scs-telemetry.dll", "MZ telemetry");
      if (row.ets_plugin) f.install_plugin(f.ets);
      if (row.ets_plugin_is_folder)
        fs::create_directories(games::plugins_dir(f.ets) / "korvalen_plugin.dll");
      if (row.ats_plugin) f.install_plugin(f.ats);
      f.run(row.running);
      std::string mission =
          std::string(kRoute) + (row.game.empty() ? "" : ",\"game\":" + row.game) + "}";
      f.list_missions(mission);

      auto result = place_mission(f.state, f.services, "m1", live_only, false);
      if (row.live) {
        EXPECT_EQ(result, kPending) << row.name;
        EXPECT_TRUE(fs::exists(f.request_file())) << row.name;
      } else {
        // No save exists in the Documents folder, so the save path says so.
        const std::expected<DispatchResult, DispatchError> expected =
            live_only ? std::expected<DispatchResult, DispatchError>(kNone)
                      : std::unexpected(kNoSave);
        EXPECT_EQ(result, expected) << row.name << " liveOnly " << live_only;
        EXPECT_FALSE(fs::exists(f.request_file())) << row.name;
      }
    }
  }
}

TEST(PlaceMission, RequestLineIsNormalisedAndTheOldAnswerDeletedFirst) {
  const struct {
    std::string mission;
    bool take;
    std::string line;
  } rows[] = {
      {R"({"id":"m1","title":"t","fromCity":"Den Haag","toCity":"Bremen","fromCompany":"Trans-Co",)"
       R"("cargos":["Wood Logs","Öl2"],"distanceKm":65535})",
       true, "m1 denhaag bremen woodlogs,l2 transco - 65535 prendre\n"},
      {R"({"id":"m1","title":"t","fromCity":"a","toCity":"b","toCompany":"X","distanceKm":65536})",
       false, "m1 a b - - x - -\n"},
  };
  for (const auto& row : rows) {
    PlacingFixture f;
    f.install_plugin(f.ets);
    f.run(Game::Ets2);
    f.list_missions(row.mission);
    put_file(f.result_file(), "m1 ok old old old\n");  // the answer to an earlier request
    put_file(f.request_file(), "an older request that the plugin never read\n");

    EXPECT_EQ(place_mission(f.state, f.services, "m1", false, row.take), kPending);
    EXPECT_EQ(file_text(f.request_file()), row.line);
    EXPECT_FALSE(fs::exists(f.result_file()));
    EXPECT_EQ(f.clock.sleeps(), std::vector<std::chrono::milliseconds>(30, 100ms));
  }
}

TEST(PlaceMission, LivePathRefusals) {
  const struct {
    std::string mission;
    DispatchError expected;
  } rows[] = {
      {R"({"id":"m1","title":"t","fromCity":"Rotterdam","toCity":null})",
       {"unusable",
        "Il faut une ville de départ et une ville d'arrivée pour placer la mission en jeu."}},
      {R"({"id":"m1","title":"t","fromCity":"--!","toCity":"Bremen"})",
       {"unusable",
        "Impossible de transmettre la mission au jeu : identifiant de mission invalide"}},
      {R"({"id":"m 1","title":"t","fromCity":"a","toCity":"b"})",
       {"unusable",
        "Impossible de transmettre la mission au jeu : identifiant de mission invalide"}},
  };
  for (const auto& row : rows) {
    PlacingFixture f;
    f.install_plugin(f.ets);
    f.run(Game::Ets2);
    f.list_missions(row.mission);
    auto id = json::Value::parse(row.mission)["id"].get<std::string>();
    EXPECT_EQ(place_mission(f.state, f.services, id, false, false), std::unexpected(row.expected))
        << row.mission;
    EXPECT_FALSE(fs::exists(f.request_file()));
  }
}

TEST(PlaceMission, DocumentsMissingOrUnwritable) {
  PlacingFixture f;
  f.install_plugin(f.ets);
  f.run(Game::Ets2);
  f.list_missions(std::string(kRoute) + "}");
  fs::remove_all(f.docs / kEts);  // the folder is never created for the request
  auto result = place_mission(f.state, f.services, "m1", false, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "unusable");
  EXPECT_TRUE(result.error().message.starts_with("Impossible de transmettre la mission au jeu : "))
      << result.error().message;
  EXPECT_FALSE(fs::exists(f.docs / kEts));

  f.system.environment.erase("KORVALEN_DOCUMENTS_DIR");  // and no profile folder either
  EXPECT_EQ(place_mission(f.state, f.services, "m1", false, false), std::unexpected(kNoSave));
}

TEST(PlaceMission, PluginAnswerDuringTheWait) {
  const struct {
    std::chrono::milliseconds at;
    std::string line;
    std::expected<DispatchResult, DispatchError> expected;
  } rows[] = {
      {2500ms, "m1 ok rotterdam bremen wood\n",
       DispatchResult{DispatchMode::Live, PlacedOffer{"rotterdam", "bremen", "wood", 470, ""}}},
      {0ms, "m1 ok rotterdam bremen wood\n",  // written at once, before the first sleep
       DispatchResult{DispatchMode::Live, PlacedOffer{"rotterdam", "bremen", "wood", 470, ""}}},
      {1000ms, "m1 refused aucune offre\n",
       std::unexpected(
           DispatchError{"unusable", "Le jeu n'a pas pu inscrire la mission : aucune offre."})},
      {1000ms, "m7 ok a b c\n", kPending},  // another mission's answer is not this one's
      {3000ms, "m1 ok rotterdam bremen wood\n", kPending},
  };
  for (const auto& row : rows) {
    PlacingFixture f;
    f.install_plugin(f.ets);
    f.run(Game::Ets2);
    f.list_missions(std::string(kRoute) + R"(,"distanceKm":470})");
    auto write_answer = [&] { put_file(f.result_file(), row.line); };
    if (row.at == 0ms) {
      // The plugin has already answered when the request is written: that stale answer is gone.
      write_answer();
      EXPECT_EQ(place_mission(f.state, f.services, "m1", false, false), kPending);
      continue;
    }
    f.plugin_clock.answer_after = row.at;
    f.plugin_clock.answer = write_answer;
    EXPECT_EQ(place_mission(f.state, f.services, "m1", false, false), row.expected) << row.line;
    if (row.at == 3000ms) {
      // Too late for the wait, but the page's next question finds it.
      EXPECT_EQ(dispatch_reply(f.state, f.services, "m1"),
                (DispatchResult{DispatchMode::Live,
                                PlacedOffer{"rotterdam", "bremen", "wood", 470, ""}}));
    }
  }
}

}  // namespace
}  // namespace korvalen::dispatcher
