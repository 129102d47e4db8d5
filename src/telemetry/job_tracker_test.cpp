// The job tracker driven as the game would drive it: the writer fixture changes the real named
// memory, each pass reads it and runs against a real ClientState whose state.json lives in a
// temporary folder, and a manual clock stands in for the 250 ms between passes.
#include "telemetry/job_tracker.hpp"

#include <cctype>
#include <chrono>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client_state/ids.hpp"
#include "platform/files.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/telemetry_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::telemetry {
namespace {

using namespace std::chrono_literals;
using test_support::TelemetryJob;
using test_support::TelemetryWriter;

constexpr const char* kFingerprint = "Ets2|gravel|lyon|tradeaux|paris|stokes|12500";

ActiveJob saved_job(std::string fingerprint = kFingerprint) {
  return ActiveJob{"5b0f3a0e-8d2c-4c4e-9b1a-2f6d7e8a9c01",
                   std::move(fingerprint),
                   "Gravier",
                   "Lyon",
                   "Paris",
                   465,
                   12500,
                   80.0f,
                   5.0f,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt};
}

struct Tracker {
  test_support::TempDir dir;
  std::filesystem::path state_path = dir / "state.json";
  TelemetryWriter game;
  test_support::ManualClock clock;
  test_support::FakeSystem system;
  Services services{&system, &clock, "http://127.0.0.1:1"};
  std::shared_ptr<ClientState> state;
  JobVarozur tracker;
  bool plugin_clock = false;  // the plugin's clock runs with ours (the writer's stays 0 otherwise)

  // The client starts with what state.json holds, written and loaded for real.
  explicit Tracker(std::optional<ActiveJob> saved = std::nullopt) {
    if (saved) {
      ClientData before;
      before.persisted.active_job = saved;
      save_state(state_path, before);
    }
    ClientData initial;
    initial.persisted = load_state(state_path);
    state = std::make_shared<ClientState>(state_path, std::move(initial));
    std::filesystem::remove(state_path);
    tracker = JobVarozur::resume(*state);
  }

  // One pass 250 ms after the last; gives the JSON of the events it queued.
  std::vector<std::string> pass() {
    clock.sleep(250ms);
    if (plugin_clock) game.run_for(250ms);
    std::size_t before = state->lock()->persisted.queue.size();
    tracker.pass(*state, read_snapshot(game.name()), services);
    auto locked = state->lock();
    std::vector<std::string> made;
    for (std::size_t i = before; i < locked->persisted.queue.size(); ++i)
      made.push_back(event_json(locked->persisted.queue[i]));
    return made;
  }
  // The client is killed and started again on the same folder: only state.json survives.
  void restart() {
    ClientData initial;
    initial.persisted = load_state(state_path);
    state = std::make_shared<ClientState>(state_path, std::move(initial));
    tracker = JobVarozur::resume(*state);
  }
  // A pass killed in its save after it made the temporary file: state.json keeps what it held.
  void pass_killed_while_saving() {
    auto before = platform::read_file(state_path);
    ASSERT_TRUE(before.has_value());
    pass();
    auto after = platform::read_file(state_path);
    ASSERT_TRUE(after.has_value());
    ASSERT_NE(*after, *before) << "the pass saved nothing";
    ASSERT_TRUE(platform::write_file(dir / "state.json.tmp", *after).has_value());
    ASSERT_TRUE(platform::write_file(state_path, *before).has_value());
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(pass(), std::vector<std::string>{}) << "pass " << i;
  }
  std::string now() { return rfc3339_millis(clock.utc_now()); }
  // The game runs on while no pass reads it (the client is down).
  void game_runs_for(std::chrono::milliseconds time) {
    clock.advance(time);
    game.run_for(time);
  }

  // Whether a pass wrote state.json since the last call (the file is removed each time).
  bool saved() {
    bool was = std::filesystem::exists(state_path);
    std::filesystem::remove(state_path);
    return was;
  }
  Persisted file() { return load_state(state_path); }
  std::string text() { return platform::read_file(state_path).value_or("<missing>"); }
  const ClientEvent& queued(std::size_t i) { return state->lock()->persisted.queue.at(i); }
  std::string incident_id(std::size_t i) { return std::get<Incident>(queued(i)).client_event_id; }
};

bool is_uuid_v4(const std::string& id) {
  if (id.size() != 36 || id[14] != '4') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (id[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    if (!dash && std::isupper(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

std::string started_json(const std::string& id, const std::string& at) {
  return fmt::format(
      R"({{"type":"started","clientJobId":"{}","game":"ETS2","startedAt":"{}","cargoId":"gravel",)"
      R"("cargoName":"Gravier","cargoMassKg":18000.0,"sourceCity":"Lyon","sourceCityId":"lyon",)"
      R"("sourceCompany":"Tradeaux","sourceCompanyId":"tradeaux","destinationCity":"Paris",)"
      R"("destinationCityId":"paris","destinationCompany":"Stokes","destinationCompanyId":"stokes",)"
      R"("market":"freight_market","truckBrand":"Renault","truckModel":"T High",)"
      R"("plannedDistanceKm":465,"plannedIncome":12500}})",
      id, at);
}

TEST(JobTracker, AWholeJobQueuesAndSavesEachEventAsItHappens) {
  Tracker t;
  t.game.load_game(1);
  t.pass();  // paused at load, no job: nothing happens, nothing is saved
  EXPECT_FALSE(t.saved());
  t.game.set_paused(false);
  t.game.set_fuel(300.0f);
  t.game.set_speed_ms(20.0f);
  t.game.start_job(TelemetryJob{});

  auto made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  auto job = t.state->lock()->persisted.active_job;
  ASSERT_TRUE(job.has_value());
  EXPECT_TRUE(is_uuid_v4(job->client_job_id)) << job->client_job_id;
  const std::string id = job->client_job_id;
  EXPECT_EQ(made[0], started_json(id, "2026-03-05T18:04:09.500Z"));
  // Saved with what the next pass compares with, so a restart can go on from there.
  EXPECT_EQ(*job, (ActiveJob{id, kFingerprint, "Gravier", "Lyon", "Paris", 465, 12500, 72.0f, 0.0f,
                             EventFlags{.on_job = true}, 300.0f, 0.0f, 0u, 1772733849500}));
  ASSERT_TRUE(t.saved());

  // Reversing fast counts as fast; a fine and a toll in one pass come in kind order.
  t.game.set_speed_ms(-25.0f);
  t.game.set_fuel(299.75f);
  t.game.toll(22);
  t.game.fine(150, "Excès de vitesse");
  made = t.pass();
  std::string at = t.now();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(
      made[0],
      fmt::format(R"({{"type":"incident","clientJobId":"{}","clientEventId":"{}",)"
                  R"("kind":"FINE","occurredAt":"{}","amount":150,"detail":"Excès de vitesse"}})",
                  id, t.incident_id(1), at));
  EXPECT_EQ(made[1], fmt::format(R"({{"type":"incident","clientJobId":"{}","clientEventId":"{}",)"
                                 R"("kind":"TOLL","occurredAt":"{}","amount":22}})",
                                 id, t.incident_id(2), at));
  EXPECT_NE(t.incident_id(1), t.incident_id(2));
  EXPECT_TRUE(is_uuid_v4(t.incident_id(1)));
  EXPECT_TRUE(t.saved());

  t.game.set_speed_ms(10.0f);
  t.game.ferry(310, "Calais", "Douvres");
  made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(
      made[0],
      fmt::format(R"({{"type":"incident","clientJobId":"{}","clientEventId":"{}",)"
                  R"("kind":"FERRY","occurredAt":"{}","amount":310,"detail":"Calais → Douvres"}})",
                  id, t.incident_id(3), t.now()));

  // A refuel: the rise is no fuel used; later small falls are.
  t.game.set_fuel(400.0f);
  t.game.refuel(100.25f);
  made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], fmt::format(R"({{"type":"incident","clientJobId":"{}","clientEventId":"{}",)"
                                 R"("kind":"REFUEL","occurredAt":"{}","liters":100.25}})",
                                 id, t.incident_id(4), t.now()));
  EXPECT_TRUE(t.saved());
  t.game.set_fuel(399.5f);
  t.passes(1);
  t.game.set_fuel(398.3f);  // a fall of 1.2 l between two readings is no consumption
  t.passes(1);
  EXPECT_FALSE(t.saved());
  t.game.refuel(50.0f);  // a second refuel of the run: the flag stays 1, the litres are new
  made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], fmt::format(R"({{"type":"incident","clientJobId":"{}","clientEventId":"{}",)"
                                 R"("kind":"REFUEL","occurredAt":"{}","liters":50.0}})",
                                 id, t.incident_id(5), t.now()));
  EXPECT_TRUE(t.saved());

  t.game.deliver(test_support::TelemetryDelivery{});
  made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0],
            fmt::format(R"({{"type":"delivered","clientJobId":"{}","endedAt":"{}",)"
                        R"("revenue":12500,"xp":450,"cargoDamage":0.02,"drivenDistanceKm":470.5,)"
                        R"("maxSpeedKmh":90.0,"fuelUsedL":0.75,"autoPark":false,"autoLoad":true}})",
                        id, t.now()));
  // Every queued event reached state.json in order, and no job is left.
  std::string queue = "[";
  for (std::size_t i = 0; i < 7; ++i) queue += (i ? "," : "") + event_json(t.queued(i));
  queue += "]";
  EXPECT_EQ(t.text(),
            fmt::format(R"({{"account":null,"queue":{},"active_job":null,)"
                        R"("discord_presence_off":false,"truckersmp_protection_off":false}})",
                        queue));
  EXPECT_FALSE(t.state->lock()->last_error.has_value());
}

TEST(JobTracker, RestartWithTheSameJobGoesOnWithItsSavedFigures) {
  Tracker t(saved_job());
  t.game.load_game(1);
  t.game.set_paused(false);
  t.game.set_speed_ms(10.0f);  // 36 km/h, below the saved top speed
  t.game.set_fuel(100.0f);
  t.game.start_job(TelemetryJob{});
  t.passes(1);
  EXPECT_TRUE(t.saved());  // the flags to compare with, new in the file
  t.game.set_fuel(99.5f);
  t.passes(118);
  EXPECT_FALSE(t.saved());
  t.passes(1);  // the 120th pass saves the job with its progress
  ASSERT_TRUE(t.saved());
  ActiveJob expected = saved_job();
  expected.fuel_used_l = 5.5f;
  expected.previous_flags = EventFlags{.on_job = true};
  expected.previous_fuel_l = 99.5f;
  expected.previous_refuel_l = 0.0f;
  expected.previous_plugin_clock_us = 0;
  expected.previous_utc_ms = 1772733879000;
  EXPECT_EQ(t.state->lock()->persisted.active_job, expected);
}

TEST(JobTracker, RestartWithAnotherJobCancelsTheSavedOneAndStartsTheNew) {
  Tracker t(saved_job("Ets2|gravel|lyon|tradeaux|paris|stokes|9999"));
  t.game.load_game(1);
  t.game.start_job(TelemetryJob{});
  auto made = t.pass();
  ASSERT_EQ(made.size(), 2u);
  std::string at = t.now();
  EXPECT_EQ(made[0], fmt::format(R"({{"type":"cancelled","clientJobId":"{}","endedAt":"{}"}})",
                                 saved_job().client_job_id, at));
  auto job = t.state->lock()->persisted.active_job;
  ASSERT_TRUE(job.has_value());
  EXPECT_NE(job->client_job_id, saved_job().client_job_id);
  EXPECT_EQ(made[1], started_json(job->client_job_id, at));
  // Paused since the plugin loaded: the new job starts without speed or fuel readings.
  EXPECT_EQ(job->max_speed_kmh, 0.0f);
  ASSERT_TRUE(t.saved());
}

TEST(JobTracker, ASavedJobAwayFromTheMapIsCancelledAtTheEighthUsablePass) {
  Tracker t(saved_job());
  t.game.load_game(1);
  t.passes(4);
  EXPECT_TRUE(t.saved());  // the flags to compare with, new in the file
  t.game.unload();         // gaps neither count nor reset the away passes
  t.passes(3);
  t.game.load_game(1);
  t.passes(3);
  EXPECT_FALSE(t.saved());
  auto made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], fmt::format(R"({{"type":"cancelled","clientJobId":"{}","endedAt":"{}"}})",
                                 saved_job().client_job_id, t.now()));
  EXPECT_EQ(t.file().active_job, std::nullopt);
  EXPECT_EQ(t.file().queue.size(), 1u);
  ASSERT_TRUE(t.saved());
  t.passes(300);  // nothing tracked: nothing more is saved
  EXPECT_FALSE(t.saved());
}

TEST(JobTracker, AJobBackOnTheMapWithinSevenPassesGoesOn) {
  Tracker t;
  t.game.load_game(1);
  t.game.start_job(TelemetryJob{});
  ASSERT_EQ(t.pass().size(), 1u);
  t.game.clear_job();
  t.passes(7);
  t.game.put_u8(test_support::telemetry_field::on_job, 1);  // same texts: the same fingerprint
  t.passes(1);
  t.game.clear_job();
  t.passes(7);
  EXPECT_EQ(t.pass().size(), 1u);  // the count started over when the job came back
}

TEST(JobTracker, NoGameMeansNoEventAndASaveEvery120Passes) {
  Tracker t(saved_job());
  for (int block = 1; block <= 2; ++block) {
    t.passes(119);
    EXPECT_FALSE(t.saved());
    t.passes(1);
    ASSERT_TRUE(t.saved()) << block;
  }
  t.saved();
  EXPECT_EQ(t.state->lock()->persisted.active_job, saved_job());
  EXPECT_FALSE(t.state->lock()->running_game.has_value());
}

TEST(JobTracker, MemoriesThatAreNotUsableLeaveTheJobWaiting) {
  struct Case {
    const char* what;
    std::uint32_t game_id, revision;
    std::optional<Game> running_game;
    bool mismatch, live;
  };
  const Case cases[] = {{"revision 11", 1, 11, Game::Ets2, true, false},
                        {"revision 14", 2, 14, Game::Ats, true, false},
                        {"game id 0", 0, 12, std::nullopt, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tracker t(saved_job());
    t.game.load_game(c.game_id, c.revision);
    t.game.deliver();  // whatever such a memory holds makes no event
    t.passes(20);
    auto locked = t.state->lock();
    EXPECT_EQ(locked->running_game, c.running_game);
    EXPECT_EQ(locked->plugin_mismatch, c.mismatch);
    EXPECT_EQ(locked->live.has_value(), c.live);
    EXPECT_FALSE(locked->position.has_value());
    EXPECT_EQ(locked->persisted.active_job, saved_job());
  }
}

TEST(JobTracker, FlagsAlreadySetInTheFirstUsablePassAreNoEvents) {
  namespace f = test_support::telemetry_field;
  Tracker t(saved_job());
  t.game.load_game(1);
  t.game.start_job(TelemetryJob{});
  for (std::size_t at : {f::delivered_flag, f::cancelled_flag, f::fined_flag, f::toll_flag,
                         f::ferry_flag, f::train_flag, f::refuel_paid_flag})
    t.game.put_u8(at, 1);
  t.passes(3);
  // After a gap the flags are taken afresh too, even when they changed during it.
  t.game.unload();
  t.passes(1);
  t.game.load_game(1);
  t.game.fine(100, "x");
  t.passes(1);
  EXPECT_EQ(t.tracker.job, saved_job());
}

TEST(JobTracker, OnlyTheDeliveryCountsWhenBothEndFlagsChange) {
  Tracker t(saved_job());
  t.game.load_game(1);
  t.game.start_job(TelemetryJob{});
  t.passes(1);
  t.game.fine(-500, "");
  t.game.deliver();
  t.game.cancel(300);
  auto made = t.pass();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0], fmt::format(R"({{"type":"incident","clientJobId":"{}","clientEventId":"{}",)"
                                 R"("kind":"FINE","occurredAt":"{}","amount":0}})",
                                 saved_job().client_job_id, t.incident_id(0), t.now()));
  EXPECT_NE(made[1].find(R"("type":"delivered")"), std::string::npos);
}

TEST(JobTracker, ACancellationCarriesItsPenaltyAndLeavesNoJob) {
  Tracker t(saved_job());
  t.game.load_game(1);
  t.game.start_job(TelemetryJob{});
  t.passes(1);
  t.game.cancel(-3);
  auto made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0],
            fmt::format(R"({{"type":"cancelled","clientJobId":"{}","endedAt":"{}","penalty":0}})",
                        saved_job().client_job_id, t.now()));
  EXPECT_EQ(t.file().active_job, std::nullopt);
}

TEST(JobTracker, IncidentsWithoutATrackedJobAreNeverReported) {
  Tracker t;
  t.game.load_game(1);
  t.passes(1);
  t.game.fine(200, "Feu rouge");
  t.game.train(90, "Folkestone", "Coquelles");
  t.passes(2);
  t.game.start_job(TelemetryJob{});
  ASSERT_EQ(t.pass().size(), 1u);  // only `started`
  t.game.train(90, "Folkestone", "Coquelles");
  t.game.ferry(40, "Calais", "");
  auto made = t.pass();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0].find(R"("kind":"FERRY","occurredAt":")" + t.now() + R"(","amount":40})"),
            std::string::npos)
      << made[0];
  EXPECT_NE(made[1].find(R"("kind":"TRAIN","occurredAt":")" + t.now() +
                         R"(","amount":90,"detail":"Folkestone → Coquelles"})"),
            std::string::npos)
      << made[1];
}

TEST(JobTracker, ADeliveryWhileTheNextJobAppearsStartsNothingUntilItComesAgain) {
  Tracker t(saved_job());
  t.game.load_game(1);
  t.game.start_job(TelemetryJob{});
  t.passes(1);
  t.game.deliver();
  TelemetryJob next;
  next.cargo_id = "apples";
  t.game.start_job(next);
  auto made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(made[0].find(R"("type":"delivered")"), std::string::npos);
  t.passes(20);  // the new job is on the map all along, but never rose in a usable pass
  t.game.unload();
  t.passes(1);
  t.game.load_game(1);
  made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(made[0].find(R"("cargoId":"apples")"), std::string::npos);
  // Two deliveries in one game run: the flag went 0, 1, 0.
  t.game.deliver();
  EXPECT_EQ(t.pass().size(), 1u);
}

TEST(JobTracker, AJobWithoutCargoIdIsPickedUpOnlyWhenItRisesAgain) {
  Tracker t;
  t.game.load_game(1);
  TelemetryJob nameless;
  nameless.cargo_id = "";
  nameless.cargo_name = "";
  nameless.cargo_mass_kg = 0;
  nameless.income = 0;
  nameless.planned_distance_km = 0;
  nameless.source_city = "";
  t.game.start_job(nameless);
  t.passes(2);
  t.game.put_text(test_support::telemetry_field::cargo_id, 64, "gravel");
  t.passes(2);  // on_job did not rise: still nothing
  t.game.clear_job();
  t.passes(1);
  t.game.put_u8(test_support::telemetry_field::on_job, 1);
  auto made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  auto job = t.state->lock()->persisted.active_job;
  // The optional keys with nothing to say are left out; empty names fall back to identifiers.
  EXPECT_EQ(
      made[0],
      fmt::format(
          R"({{"type":"started","clientJobId":"{}","game":"ETS2","startedAt":"{}","cargoId":"gravel",)"
          R"("cargoName":"gravel","sourceCity":"lyon","sourceCityId":"lyon","sourceCompany":"Tradeaux",)"
          R"("sourceCompanyId":"tradeaux","destinationCity":"Paris","destinationCityId":"paris",)"
          R"("destinationCompany":"Stokes","destinationCompanyId":"stokes","market":"freight_market",)"
          R"("truckBrand":"Renault","truckModel":"T High"}})",
          job->client_job_id, t.now()));
  EXPECT_EQ(job->cargo, "");
  EXPECT_EQ(job->city_src, "");
  EXPECT_EQ(job->fingerprint, "Ets2|gravel|lyon|tradeaux|paris|stokes|0");
}

TEST(JobTracker, APausedGameChangesNeitherTopSpeedNorFuel) {
  Tracker t;
  t.game.load_game(2);
  t.game.set_paused(false);
  t.game.set_fuel(200.0f);
  t.game.set_speed_ms(10.0f);
  t.game.start_job(TelemetryJob{});
  ASSERT_EQ(t.pass().size(), 1u);
  t.game.set_paused(true);
  t.game.set_speed_ms(50.0f);
  t.game.set_fuel(199.9f);
  t.passes(3);
  EXPECT_EQ(t.tracker.job->max_speed_kmh, 36.0f);
  EXPECT_EQ(t.tracker.job->fuel_used_l, 0.0f);
  t.game.set_paused(false);
  t.game.set_speed_ms(std::numeric_limits<float>::quiet_NaN());
  t.game.set_fuel(199.5f);  // measured against the reading from before the pause
  t.passes(1);
  EXPECT_EQ(t.tracker.job->max_speed_kmh, 36.0f);
  EXPECT_EQ(t.tracker.job->fuel_used_l, 0.5f);
  // An infinite speed reading is no speed either: the saved job stays readable.
  t.game.set_speed_ms(std::numeric_limits<float>::infinity());
  t.passes(1);
  EXPECT_EQ(t.tracker.job->max_speed_kmh, 36.0f);
  EXPECT_TRUE(t.tracker.job->fingerprint.starts_with("Ats|"));
  // A gap forgets the fuel reading: a fall across it is not counted, the next one is.
  t.game.unload();
  t.passes(1);
  t.game.load_game(2);
  t.game.set_paused(false);
  t.game.set_fuel(199.0f);
  t.passes(1);
  EXPECT_EQ(t.tracker.job->fuel_used_l, 0.5f);
  t.game.set_fuel(198.75f);
  t.passes(1);
  EXPECT_EQ(t.tracker.job->fuel_used_l, 0.75f);
}

// The job of the restart tests: tracked from its start at 72 km/h, then a fine seen and saved at
// 299.75 l. Gives its id. The plugin's clock stays at 0 in these tests, so the two clocks tell
// nothing and a restart goes by what the memory shows of the job and of its own past.
std::string track_job_with_a_fine(Tracker& t) {
  t.game.load_game(1);
  t.game.set_paused(false);
  t.game.set_fuel(300.0f);
  t.game.set_speed_ms(20.0f);
  t.game.start_job(TelemetryJob{});
  EXPECT_EQ(t.pass().size(), 1u);
  t.game.set_fuel(299.75f);
  t.game.fine(80, "Stop");
  EXPECT_EQ(t.pass().size(), 1u);
  return t.state->lock()->persisted.active_job.value_or(ActiveJob{}).client_job_id;
}

TEST(JobTracker, AnEventSignalledWhileTheClientWasDownIsReportedOnceAfterTheRestart) {
  struct Case {
    const char* kind;  // an incident's kind, or the event's type
    std::function<void(TelemetryWriter&)> event;
    std::string figures;  // the event's JSON after its time
  };
  const Case cases[] = {
      {"FINE", [](TelemetryWriter& w) { w.fine(150, "Feu rouge"); },
       R"(,"amount":150,"detail":"Feu rouge"})"},
      {"TOLL", [](TelemetryWriter& w) { w.toll(22); }, R"(,"amount":22})"},
      {"FERRY", [](TelemetryWriter& w) { w.ferry(310, "Calais", "Douvres"); },
       R"(,"amount":310,"detail":"Calais → Douvres"})"},
      {"TRAIN", [](TelemetryWriter& w) { w.train(90, "Folkestone", "Coquelles"); },
       R"(,"amount":90,"detail":"Folkestone → Coquelles"})"},
      {"REFUEL", [](TelemetryWriter& w) { w.refuel(100.25f); }, R"(,"liters":100.25})"},
      {"delivered", [](TelemetryWriter& w) { w.deliver(); },
       R"(,"revenue":12500,"xp":450,"cargoDamage":0.02,"drivenDistanceKm":470.5,)"
       R"("maxSpeedKmh":72.0,"fuelUsedL":0.25,"autoPark":false,"autoLoad":true})"},
      {"cancelled", [](TelemetryWriter& w) { w.cancel(300); }, R"(,"penalty":300})"},
  };
  for (const auto& c : cases) {
    for (bool in_its_save : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, killed {}", c.kind,
                               in_its_save ? "while its pass saved" : "before a pass read it"));
      Tracker t;
      const std::string id = track_job_with_a_fine(t);
      t.game.set_fuel(299.5f);
      c.event(t.game);
      if (in_its_save) t.pass_killed_while_saving();
      t.restart();

      auto made = t.pass();
      ASSERT_EQ(made.size(), 1u);
      const bool incident = std::isupper(static_cast<unsigned char>(c.kind[0]));
      std::string head =
          incident ? fmt::format(R"({{"type":"incident","clientJobId":"{}","clientEventId":"{}",)"
                                 R"("kind":"{}","occurredAt":"{}")",
                                 id, t.incident_id(2), c.kind, t.now())
                   : fmt::format(R"({{"type":"{}","clientJobId":"{}","endedAt":"{}")", c.kind, id,
                                 t.now());
      EXPECT_EQ(made[0], head + c.figures);
      // Behind the start and the fine seen before the kill, neither lost nor repeated.
      EXPECT_EQ(t.file().queue.size(), 3u);
      EXPECT_EQ(t.file().active_job.has_value(), incident);
      // The fuel burnt between the saved pass and the restart counts as well.
      if (incident) {
        EXPECT_EQ(t.tracker.job->fuel_used_l, 0.5f);
      }
      // Killed again once it is saved: not reported a second time.
      t.restart();
      t.passes(10);
    }
  }
}

TEST(JobTracker, AnotherJobFoundAfterTheRestartEndsTheSavedOneAsAtAnyStart) {
  Tracker t;
  const std::string id = track_job_with_a_fine(t);
  t.game.deliver();
  TelemetryJob next;
  next.cargo_id = "apples";
  t.game.start_job(next);
  t.game.toll(5);
  t.restart();
  auto made = t.pass();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0], fmt::format(R"({{"type":"cancelled","clientJobId":"{}","endedAt":"{}"}})", id,
                                 t.now()));
  EXPECT_NE(made[1].find(R"("type":"started")"), std::string::npos) << made[1];
  EXPECT_NE(made[1].find(R"("cargoId":"apples")"), std::string::npos) << made[1];
}

// The game was closed and started again while the client was down, and shows the same job: the
// memory of the new run starts all zero, so flags set in the old one are found back at 0.
TEST(JobTracker, FlagsSavedInAnEarlierGameRunAreNoEventsInTheNextOne) {
  auto tracked = [](Tracker& t, std::function<void(TelemetryWriter&)> event) {
    t.game.start_job(TelemetryJob{});
    ASSERT_EQ(t.pass().size(), 1u);
    event(t.game);
    ASSERT_EQ(t.pass().size(), 1u);
  };
  // A job delivered or cancelled before the tracked one started.
  auto after_another = [](Tracker& t, std::function<void(TelemetryWriter&)> end) {
    TelemetryJob other;
    other.cargo_id = "apples";
    t.game.start_job(other);
    ASSERT_EQ(t.pass().size(), 1u);
    end(t.game);
    ASSERT_EQ(t.pass().size(), 1u);
    t.game.start_job(TelemetryJob{});
    ASSERT_EQ(t.pass().size(), 1u);
  };
  const std::pair<const char*, std::function<void(Tracker&)>> seen[] = {
      {"a fine", [&](Tracker& t) { tracked(t, [](TelemetryWriter& w) { w.fine(80, "Stop"); }); }},
      {"a toll", [&](Tracker& t) { tracked(t, [](TelemetryWriter& w) { w.toll(22); }); }},
      {"a ferry",
       [&](Tracker& t) { tracked(t, [](TelemetryWriter& w) { w.ferry(1, "a", "b"); }); }},
      {"a train",
       [&](Tracker& t) { tracked(t, [](TelemetryWriter& w) { w.train(1, "a", "b"); }); }},
      {"a refuel", [&](Tracker& t) { tracked(t, [](TelemetryWriter& w) { w.refuel(10.0f); }); }},
      {"a delivery",
       [&](Tracker& t) { after_another(t, [](TelemetryWriter& w) { w.deliver(); }); }},
      {"a cancellation",
       [&](Tracker& t) { after_another(t, [](TelemetryWriter& w) { w.cancel(300); }); }},
  };
  for (const auto& [what, see] : seen) {
    SCOPED_TRACE(what);
    Tracker t;
    t.game.load_game(1);
    t.game.set_paused(false);
    see(t);
    const std::string id =
        t.state->lock()->persisted.active_job.value_or(ActiveJob{}).client_job_id;
    t.game.load_new_run(1);
    t.game.set_paused(false);
    t.game.start_job(TelemetryJob{});
    t.restart();
    t.passes(3);
    EXPECT_EQ(t.tracker.job.value_or(ActiveJob{}).client_job_id, id) << "the job goes on";
  }
}

// With no flag set before the kill, only what the memory shows of the job tells the runs apart.
TEST(JobTracker, ARestartBesideAnotherGameRunTakesTheFlagsAsTheyAre) {
  auto track = [](Tracker& t) {
    t.game.load_game(1);
    t.game.start_job(TelemetryJob{});
    EXPECT_EQ(t.pass().size(), 1u);
    return t.state->lock()->persisted.active_job.value_or(ActiveJob{}).client_job_id;
  };
  {
    SCOPED_TRACE("a new run delivered another job while the client was down");
    Tracker t;
    const std::string id = track(t);
    t.game.load_new_run(1);
    TelemetryJob other;
    other.cargo_id = "apples";
    other.planned_distance_km = 120;
    t.game.start_job(other);
    t.game.deliver();
    t.restart();
    t.passes(kAwayPasses - 1);
    auto made = t.pass();
    EXPECT_EQ(made,
              std::vector<std::string>{fmt::format(
                  R"({{"type":"cancelled","clientJobId":"{}","endedAt":"{}"}})", id, t.now())});
  }
  {
    SCOPED_TRACE("the game was closed when the client started, then ran anew");
    Tracker t;
    track(t);
    t.game.unload();
    t.restart();
    t.passes(1);
    t.game.load_new_run(1);
    t.game.start_job(TelemetryJob{});
    t.game.toll(22);  // paid before the client first read this run: taken as it is
    t.passes(3);
    // Killed again before anything else was saved: the flags of the first run are not in the
    // file either.
    t.restart();
    t.passes(3);
  }
}

// An event's JSON as the tracker makes it, in the pass just made: an incident's kind (upper case)
// with the id of the incident queued at `queued`, or the event's type; then its figures.
std::string event_json_of(Tracker& t, const std::string& job_id, std::size_t queued,
                          const std::string& kind, const std::string& figures) {
  if (std::isupper(static_cast<unsigned char>(kind[0])))
    return fmt::format(R"({{"type":"incident","clientJobId":"{}","clientEventId":"{}",)"
                       R"("kind":"{}","occurredAt":"{}")",
                       job_id, t.incident_id(queued), kind, t.now()) +
           figures;
  return fmt::format(R"({{"type":"{}","clientJobId":"{}","endedAt":"{}")", kind, job_id, t.now()) +
         figures;
}

const std::string kDeliveryFigures =
    R"(,"revenue":12500,"xp":450,"cargoDamage":0.02,"drivenDistanceKm":470.5,)"
    R"("maxSpeedKmh":72.0,"fuelUsedL":0.0,"autoPark":false,"autoLoad":true})";

// The job of the restart tests that follow the game run by the plugin's clock: ten minutes into
// a run, after an earlier job cancelled, tracked from its start at 72 km/h, then a toll and a fine
// seen. So the cancellation, toll and fine flags are all 1 when the client is killed. Gives its
// id; five events are queued.
std::string track_job_ten_minutes_into_a_run(Tracker& t) {
  t.plugin_clock = true;
  t.game.load_game(1);
  t.game.set_paused(false);
  t.game_runs_for(10min);
  TelemetryJob earlier;
  earlier.cargo_id = "apples";
  t.game.start_job(earlier);
  EXPECT_EQ(t.pass().size(), 1u);
  t.game.cancel(1200);
  EXPECT_EQ(t.pass().size(), 1u);
  t.game.set_fuel(300.0f);
  t.game.set_speed_ms(20.0f);
  t.game.start_job(TelemetryJob{});
  EXPECT_EQ(t.pass().size(), 1u);
  t.game.toll(5);
  t.game.fine(80, "Stop");
  EXPECT_EQ(t.pass().size(), 2u);
  return t.state->lock()->persisted.active_job.value_or(ActiveJob{}).client_job_id;
}

TEST(JobTracker, WhatTheSameGameRunDidWhileTheClientWasDownIsReportedAsItHappened) {
  struct Case {
    const char* what;
    std::function<void(TelemetryWriter&)> meanwhile;
    std::vector<std::pair<std::string, std::string>> made;  // kind or type, then figures
    bool next_job;  // another job is on the map: the next pass starts it
    bool tracked;   // a job is tracked after the next pass
  };
  TelemetryJob next;
  next.cargo_id = "planks";
  const Case cases[] = {
      {"a toll, a delivery and the next job taken",
       [&](TelemetryWriter& w) {
         w.toll(9);
         w.deliver();
         w.start_job(next);
       },
       {{"TOLL", R"(,"amount":9})"}, {"delivered", kDeliveryFigures}},
       true,
       true},
      {"a cancellation without penalty",
       [](TelemetryWriter& w) { w.cancel(0); },
       {{"cancelled", R"(,"penalty":0})"}},
       false,
       false},
      {"a cancellation and the next job taken",
       [&](TelemetryWriter& w) {
         w.cancel(700);
         w.start_job(next);
       },
       {{"cancelled", R"(,"penalty":700})"}},
       true,
       true},
      // Another save of the game loaded: its job is on the map, and no flag tells how the saved
      // one ended.
      {"another job loaded",
       [&](TelemetryWriter& w) {
         w.clear_job();
         w.start_job(next);
       },
       {{"cancelled", "}"}, {"started", ""}},
       false,
       true},
      {"a toll of 0",
       [](TelemetryWriter& w) { w.toll(0); },
       {{"TOLL", R"(,"amount":0})"}},
       false,
       true},
      {"a fine of 0",
       [](TelemetryWriter& w) { w.fine(0, ""); },
       {{"FINE", R"(,"amount":0})"}},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tracker t;
    const std::string id = track_job_ten_minutes_into_a_run(t);
    t.game_runs_for(1min);
    c.meanwhile(t.game);
    t.game_runs_for(2min);
    t.restart();

    auto made = t.pass();
    ASSERT_EQ(made.size(), c.made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (c.made[i].first == "started")
        EXPECT_NE(made[i].find(R"("cargoId":"planks")"), std::string::npos) << made[i];
      else
        EXPECT_EQ(made[i], event_json_of(t, id, 5 + i, c.made[i].first, c.made[i].second));
    }
    made = t.pass();
    if (c.next_job) {
      ASSERT_EQ(made.size(), 1u);
      EXPECT_NE(made[0].find(R"("type":"started")"), std::string::npos) << made[0];
      EXPECT_NE(made[0].find(R"("cargoId":"planks")"), std::string::npos) << made[0];
    } else {
      EXPECT_EQ(made, std::vector<std::string>{});
    }
    EXPECT_EQ(t.file().active_job.has_value(), c.tracked);
    // Killed again: nothing is reported twice.
    t.restart();
    t.passes(10);
  }
}

TEST(JobTracker, AGameStartedAgainWhileTheClientWasDownReportsWhatItsNewRunDid) {
  struct Case {
    const char* what;
    std::function<void(TelemetryWriter&)> meanwhile;  // in the new run, the saved job shown
    std::vector<std::pair<std::string, std::string>> made;
    std::chrono::milliseconds clock_set{0};  // our clock set by the system meanwhile
    // How long the new run has played with the job: longer than the old one had at the save.
    std::chrono::milliseconds played = 15min;
  };
  const Case cases[] = {
      {"a toll, then the delivery",
       [](TelemetryWriter& w) {
         w.toll(22);
         w.deliver();
       },
       {{"TOLL", R"(,"amount":22})"}, {"delivered", kDeliveryFigures}}},
      // The flags that the old run had set are found at 0: no event.
      {"nothing but the job", [](TelemetryWriter&) {}, {}},
      {"a refuel", [](TelemetryWriter& w) { w.refuel(60.5f); }, {{"REFUEL", R"(,"liters":60.5})"}}},
      // The plugin's clock is behind where it was: a new run, whatever our clock says.
      {"a toll, our clock set back an hour",
       [](TelemetryWriter& w) { w.toll(22); },
       {{"TOLL", R"(,"amount":22})"}},
       -1h,
       5min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tracker t;
    const std::string id = track_job_ten_minutes_into_a_run(t);
    t.game_runs_for(1min);
    t.clock.advance(1min);  // the game closed, then started again
    t.game.load_new_run(1);
    t.game.set_paused(false);
    t.game_runs_for(3min);
    t.game.start_job(TelemetryJob{});  // the job the game saved
    t.game_runs_for(c.played);
    c.meanwhile(t.game);
    t.clock.advance(c.clock_set);
    t.restart();

    auto made = t.pass();
    ASSERT_EQ(made.size(), c.made.size());
    for (std::size_t i = 0; i < made.size(); ++i)
      EXPECT_EQ(made[i], event_json_of(t, id, 5 + i, c.made[i].first, c.made[i].second));
    if (c.made.empty() || c.made.back().first != "delivered") {
      EXPECT_EQ(t.tracker.job.value_or(ActiveJob{}).client_job_id, id) << "the job goes on";
    }
    t.restart();
    t.passes(10);
  }
}

TEST(JobTracker, AKillAfterAGapLosesNothing) {
  struct Case {
    const char* what;
    std::function<void(Tracker&)> gap;  // from the kill until the game shows the job again
  };
  const auto new_run_with_the_job = [](Tracker& t) {
    t.game.load_new_run(1);
    t.game.set_paused(false);
    t.game_runs_for(2min);
    t.game.start_job(TelemetryJob{});
  };
  const Case cases[] = {
      {"the start finds the memory unreadable for a pass, in the same run",
       [](Tracker& t) {
         t.game.fine(150, "Feu rouge");  // made while the client was down
         t.restart();
         t.game.put_u8(test_support::telemetry_field::sdk_active, 0);
         t.passes(1);
         t.game.put_u8(test_support::telemetry_field::sdk_active, 1);
         auto made = t.pass();
         ASSERT_EQ(made.size(), 1u);
         EXPECT_NE(made[0].find(R"("kind":"FINE")"), std::string::npos) << made[0];
       }},
      {"the start finds no game, then a new run",
       [&](Tracker& t) {
         t.game.unload();
         t.restart();
         t.passes(3);
         new_run_with_the_job(t);
         t.passes(1);
       }},
      {"the game closed while the client ran, past a save every 30 s",
       [&](Tracker& t) {
         t.game.unload();
         t.passes(kSaveEveryPasses + 10);
         ASSERT_TRUE(t.file().active_job.has_value());
         new_run_with_the_job(t);
         t.passes(1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tracker t;
    const std::string id = track_job_ten_minutes_into_a_run(t);
    c.gap(t);
    t.game_runs_for(5s);
    t.game.toll(31);  // the next event, killed before a pass read it
    t.game_runs_for(5s);
    t.restart();
    auto made = t.pass();
    ASSERT_EQ(made.size(), 1u);
    const std::size_t last = t.state->lock()->persisted.queue.size() - 1;
    EXPECT_EQ(made[0], event_json_of(t, id, last, "TOLL", R"(,"amount":31})"));
  }
}

TEST(JobTracker, EveryRefuelOfAGameRunIsAnIncident) {
  Tracker t;
  const std::string id = track_job_with_a_fine(t);
  // The first sets the flag; the litres of each later one are written over the last.
  const std::pair<float, const char*> refuels[] = {
      {100.25f, "100.25"}, {50.0f, "50.0"}, {50.0f, nullptr}, {75.5f, "75.5"}};
  std::size_t queued = 2;
  for (auto [litres, liters] : refuels) {
    SCOPED_TRACE(litres);
    t.game.refuel(litres);
    auto made = t.pass();
    if (liters == nullptr) {
      EXPECT_EQ(made, std::vector<std::string>{}) << "litres that did not change";
      continue;
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0],
              event_json_of(t, id, queued++, "REFUEL", fmt::format(R"(,"liters":{}}})", liters)));
  }
  t.passes(3);
  // One made while the client was down is reported after the restart.
  t.clock.advance(1min);
  t.game.refuel(20.0f);
  t.restart();
  auto made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], event_json_of(t, id, queued, "REFUEL", R"(,"liters":20.0})"));
}

// The plugin's current release writes revision 13, whose changes lie far beyond what the client
// reads.
TEST(JobTracker, ARevision13MemoryIsTrackedAsRevision12) {
  Tracker t;
  t.game.load_game(1, 13);
  for (std::size_t at = 21600; at < TelemetryWriter::kMemoryBytes; at += 7) t.game.put_u8(at, 0xA5);
  t.game.start_job(TelemetryJob{});
  auto made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  const std::string id = t.state->lock()->persisted.active_job.value_or(ActiveJob{}).client_job_id;
  EXPECT_EQ(made[0], started_json(id, t.now()));
  EXPECT_FALSE(t.state->lock()->plugin_mismatch);
  EXPECT_TRUE(t.state->lock()->position.has_value());
  t.game.deliver();
  made = t.pass();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], fmt::format(R"({{"type":"delivered","clientJobId":"{}","endedAt":"{}",)"
                                 R"("revenue":12500,"xp":450,"cargoDamage":0.02,)"
                                 R"("drivenDistanceKm":470.5,"maxSpeedKmh":0.0,"fuelUsedL":0.0,)"
                                 R"("autoPark":false,"autoLoad":true}})",
                                 id, t.now()));
}

}  // namespace
}  // namespace korvalen::telemetry
