// The client's whole background work end to end under Wine, as on a player's machine but without
// the window (Wine has no web view): the same start-up as korvalen.exe (the shell's builder, its
// set-up hook, the six threads) against a game played into Local\SCSTelemetry, the fake tracker
// on 127.0.0.1 with a state file that already holds an account, a fake Discord on its pipe, and
// Steam naming an ETS2 install whose telemetry library is outdated.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/config.hpp"
#include "app/setup.hpp"
#include "client_state/ids.hpp"
#include "client_state/persisted.hpp"
#include "payload/carried_plugins.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "shell/shell.hpp"
#include "telemetry/snapshot.hpp"
#include "tests/support/fake_discord.hpp"
#include "tests/support/fake_tracker.hpp"
#include "tests/support/telemetry_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::windows_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real system, but Steam's key names the test's own Steam folder and nothing opens a browser
// or an installer.
class PlayerMachine final : public platform::System {
 public:
  explicit PlayerMachine(fs::path steam) : steam_(std::move(steam)) {}
  std::optional<std::string> env(const std::string& name) const override { return real_.env(name); }
  std::optional<std::string> registry_string(const std::string& key,
                                             const std::string& value) const override {
    if (key == "Software\\Valve\\Steam" && value == "SteamPath") return platform::utf8_of(steam_);
    return real_.registry_string(key, value);
  }
  std::optional<std::string> expand_environment(const std::string& text) const override {
    return real_.expand_environment(text);
  }
  std::optional<fs::path> user_profile_dir() const override { return real_.user_profile_dir(); }
  std::expected<fs::path, std::string> roaming_app_data_dir() const override {
    return real_.roaming_app_data_dir();
  }
  std::expected<void, std::string> open_url(const std::string&) override {
    return std::unexpected(std::string("no browser here"));
  }
  std::expected<fs::path, std::string> system_folder() const override {
    return real_.system_folder();
  }
  bool can_launch_installers() const override { return false; }
  std::expected<void, std::string> launch_installer(const fs::path&,
                                                    const std::vector<std::string>&) override {
    return std::unexpected(std::string("no installer here"));
  }
  void end_process(int code) override { real_.end_process(code); }
  std::expected<void, std::string> restart_client() override {
    return std::unexpected(std::string("no restart here"));
  }

 private:
  platform::System& real_ = platform::default_system();
  fs::path steam_;
};

std::vector<std::string> event_types(const test_support::FakeTracker& tracker) {
  std::vector<std::string> types;
  for (const auto& request : tracker.requests_to("POST", "/api/client/events")) {
    auto event = nlohmann::json::parse(request.body, nullptr, false);
    types.push_back(event.is_object() && event.contains("type") && event["type"].is_string()
                        ? event["type"].get<std::string>()
                        : request.body);
  }
  return types;
}

// A field that varies per run, taken from the posted body; empty when it is not a string.
std::string text_field(const std::string& body, const char* name) {
  auto event = nlohmann::json::parse(body, nullptr, false);
  if (!event.is_object() || !event.contains(name) || !event[name].is_string()) return "";
  return event[name].get<std::string>();
}

bool is_uuid_v4(const std::string& id) {
  if (id.size() != 36 || id[14] != '4') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (id[i] == '-')) return false;
    if (!dash && !std::isdigit(static_cast<unsigned char>(id[i])) && (id[i] < 'a' || id[i] > 'f'))
      return false;
  }
  return true;
}

// A time as events carry it (UTC, milliseconds, Z) that lies between two moments of this run;
// the same form compares in time order as text.
bool is_time_between(const std::string& at, const std::string& from, const std::string& to) {
  if (at.size() != from.size() || at.back() != 'Z' || at[10] != 'T' || at[19] != '.') return false;
  return from <= at && at <= to;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = 30s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

void play_a_job() {
  test_support::TempDir steam_root;
  const fs::path steam = steam_root.path() / "Steam";
  const fs::path plugins =
      steam / "steamapps" / "common" / "Euro Truck Simulator 2" / "bin" / "win_x64" / "plugins";
  fs::create_directories(plugins);
  ASSERT_TRUE(platform::write_file(plugins / "scs-telemetry.dll", "MZ an outdated library"));
  PlayerMachine machine(steam);

  // The account is already there, its token as an older client stored it.
  shell::Context context = app::build_context();
  auto roaming = machine.roaming_app_data_dir();
  ASSERT_TRUE(roaming.has_value());
  const fs::path data = *roaming / context.identity.identifier;
  fs::remove_all(data);
  fs::create_directories(data);
  Persisted persisted;
  persisted.account = Account{"jeton-du-joueur", "Ana", std::nullopt};
  ASSERT_TRUE(platform::write_file(data / "state.json", persisted_json(persisted)));

  test_support::FakeTracker tracker;
  tracker.answer("POST", "/api/client/events", {200});
  tracker.answer("POST", "/api/client/position", {200});
  tracker.answer("GET", "/api/client/me", {200, R"({"name":"Ana"})"});
  tracker.answer("GET", "/api/client/summary",
                 {200, R"({"deliveries":0,"distanceKm":0,"vtcName":"Korvalen","recent":[]})"});
  test_support::FakeDiscord discord(machine);
  test_support::TelemetryWriter game{std::string(telemetry::kTelemetryMemoryName)};
  game.load_game();
  game.set_paused(false);

  // The start-up of korvalen.exe, with the fake tracker's address for the compiled-in one.
  Services services{&machine, &platform::default_clock(), tracker.base_url()};
  shell::Builder builder;
  builder.link_opener(machine);
  builder.setup([services](shell::App& app) { return app::set_up(app, services); });
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app.has_value()) << app.error();
  std::thread([&app] { (*app)->run(); }).detach();

  const std::string before_job = rfc3339_millis(std::chrono::system_clock::now());
  game.start_job({});
  game.set_speed_ms(20.0f);
  ASSERT_TRUE(eventually([&] { return event_types(tracker).size() >= 1; }))
      << "no job start reached the tracker";
  game.fine(250, "speeding");
  ASSERT_TRUE(eventually([&] { return event_types(tracker).size() >= 2; }));
  game.deliver();
  ASSERT_TRUE(eventually([&] { return event_types(tracker).size() >= 3; }));
  const std::string after_job = rfc3339_millis(std::chrono::system_clock::now());
  ASSERT_EQ(event_types(tracker), (std::vector<std::string>{"started", "incident", "delivered"}));

  // Each body exactly as the client writes that event: identifiers and times come from the body
  // and are checked for form; the job's figures are what the game wrote (20 m/s is 72 km/h, no
  // fuel was used).
  const auto posted = tracker.requests_to("POST", "/api/client/events");
  const std::string job_id = text_field(posted[0].body, "clientJobId");
  const std::string event_id = text_field(posted[1].body, "clientEventId");
  const std::string started_at = text_field(posted[0].body, "startedAt");
  const std::string occurred_at = text_field(posted[1].body, "occurredAt");
  const std::string ended_at = text_field(posted[2].body, "endedAt");
  EXPECT_TRUE(is_uuid_v4(job_id)) << job_id;
  EXPECT_TRUE(is_uuid_v4(event_id)) << event_id;
  EXPECT_NE(job_id, event_id);
  EXPECT_TRUE(is_time_between(started_at, before_job, occurred_at)) << started_at;
  EXPECT_TRUE(is_time_between(occurred_at, started_at, ended_at)) << occurred_at;
  EXPECT_TRUE(is_time_between(ended_at, occurred_at, after_job)) << ended_at;
  EXPECT_EQ(
      posted[0].body,
      fmt::format(
          R"({{"type":"started","clientJobId":"{}","game":"ETS2","startedAt":"{}","cargoId":"gravel",)"
          R"("cargoName":"Gravier","cargoMassKg":18000.0,"sourceCity":"Lyon","sourceCityId":"lyon",)"
          R"("sourceCompany":"Tradeaux","sourceCompanyId":"tradeaux","destinationCity":"Paris",)"
          R"("destinationCityId":"paris","destinationCompany":"Stokes",)"
          R"("destinationCompanyId":"stokes","market":"freight_market","truckBrand":"Renault",)"
          R"("truckModel":"T High","plannedDistanceKm":465,"plannedIncome":12500}})",
          job_id, started_at));
  EXPECT_EQ(posted[1].body,
            fmt::format(R"({{"type":"incident","clientJobId":"{}","clientEventId":"{}",)"
                        R"("kind":"FINE","occurredAt":"{}","amount":250,"detail":"speeding"}})",
                        job_id, event_id, occurred_at));
  EXPECT_EQ(posted[2].body,
            fmt::format(R"({{"type":"delivered","clientJobId":"{}","endedAt":"{}",)"
                        R"("revenue":12500,"xp":450,"cargoDamage":0.02,"drivenDistanceKm":470.5,)"
                        R"("maxSpeedKmh":72.0,"fuelUsedL":0.0,"autoPark":false,"autoLoad":true}})",
                        job_id, ended_at));
  for (const auto& sent : tracker.requests_to("POST", "/api/client/events"))
    EXPECT_EQ(sent.header("authorization"), "Bearer jeton-du-joueur");

  EXPECT_TRUE(eventually([&] {
    return !tracker.requests_to("POST", "/api/client/position").empty();
  })) << "no position report";
  EXPECT_TRUE(eventually([&] {
    for (const auto& frame : discord.frames())
      if (frame.opcode == 1) return true;
    return false;
  })) << "no presence frame on the pipe";

  const auto carried = payload::carried_plugins();
  EXPECT_TRUE(eventually([&] {
    return platform::read_file(plugins / "scs-telemetry.dll") == std::string(carried[0].bytes) &&
           platform::read_file(plugins / "korvalen_plugin.dll") == std::string(carried[1].bytes);
  })) << "the watcher did not bring the carried libraries into the game";

  // The queue drains and the token is stored protected.
  EXPECT_TRUE(eventually([&] {
    auto text = platform::read_file(data / "state.json");
    if (!text) return false;
    auto read = parse_persisted(*text);
    return read && read->queue.empty() && read->account &&
           text->find("jeton-du-joueur") == std::string::npos;
  })) << platform::read_file(data / "state.json").value_or("(no state file)");
}

TEST(Pipeline, AJobPlayedUnderWineReachesTheTrackerWithPresenceAndPluginInstall) {
  play_a_job();
  // The background threads are never stopped, as in the program: the process ends under them.
  std::fflush(nullptr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
}  // namespace korvalen::windows_test
