// Passes of the plugin watcher over real game folders and a Documents folder.
#include "games/watcher.hpp"

#include <gtest/gtest.h>

#include "games/install.hpp"
#include "tests/support/games_fixture.hpp"
#include "tests/support/manual_clock.hpp"

namespace korvalen::games {
namespace {

using test_support::file_text;
using test_support::GamesFixture;
using test_support::kRows;
using test_support::put_file;
namespace fs = std::filesystem;

struct WatcherFixture : GamesFixture {
  korvalen::test_support::ManualClock clock;
  ClientState state{dir / "state.json", ClientData{}};
  fs::path ets;
  fs::path docs;

  WatcherFixture() {
    set_steam_path(steam().string());
    ets = add_game(steam(), Game::Ets2);
    docs = use_documents();
    fs::create_directories(docs / "Euro Truck Simulator 2");
  }
  void pass() { plugin_watcher_pass(state, Services{&system, &clock, ""}, kRows); }
  fs::path plugin_file(const char* name) const { return plugins_dir(ets) / name; }
  std::vector<InstallStatus> installs() { return state.lock()->installs; }
};

TEST(PluginWatcher, NeverWritesIntoAGameWithoutTheTelemetryLibrary) {
  WatcherFixture f;
  put_file(f.plugin_file("korvalen_plugin.dll"), "MZ old plugin");
  f.pass();
  f.pass();
  EXPECT_EQ(file_text(f.plugin_file("korvalen_plugin.dll")), "MZ old plugin");
  EXPECT_FALSE(fs::exists(f.plugin_file("scs-telemetry.dll")));
  EXPECT_EQ(f.installs(), (std::vector<InstallStatus>{{f.ets.string(), Game::Ets2, false, false}}));
}

TEST(PluginWatcher, AddsMissingPluginBesideCurrentTelemetry) {
  WatcherFixture f;
  put_file(f.plugin_file("scs-telemetry.dll"), kRows[0].bytes);
  // Whole seconds: Windows keeps file times more coarsely than its clock counts.
  const fs::file_time_type old_time = std::chrono::floor<std::chrono::seconds>(
      fs::file_time_type::clock::now() - std::chrono::hours(48));
  fs::last_write_time(f.plugin_file("scs-telemetry.dll"), old_time);
  f.pass();
  EXPECT_EQ(file_text(f.plugin_file("korvalen_plugin.dll")), kRows[1].bytes);
  EXPECT_EQ(fs::last_write_time(f.plugin_file("scs-telemetry.dll")), old_time);
  EXPECT_EQ(f.installs(), (std::vector<InstallStatus>{{f.ets.string(), Game::Ets2, true, false}}));
}

TEST(PluginWatcher, RetriesEveryPassUntilTheGameReleasesItsLibrary) {
  WatcherFixture f;
  put_file(f.plugin_file("scs-telemetry.dll"), "MZ old telemetry");
  // Something the move cannot replace stands where the plugin goes, as a running game's open
  // library does on Windows.
  fs::create_directories(f.plugin_file("korvalen_plugin.dll") / "held");
  f.pass();
  f.pass();
  EXPECT_EQ(file_text(f.plugin_file("scs-telemetry.dll")), kRows[0].bytes);
  EXPECT_FALSE(fs::exists(f.plugin_file("korvalen_plugin.dll.new")));
  EXPECT_EQ(f.installs(), (std::vector<InstallStatus>{{f.ets.string(), Game::Ets2, false, true}}));

  fs::remove_all(f.plugin_file("korvalen_plugin.dll"));  // the game closed
  f.pass();
  EXPECT_EQ(file_text(f.plugin_file("korvalen_plugin.dll")), kRows[1].bytes);
  EXPECT_EQ(f.installs(), (std::vector<InstallStatus>{{f.ets.string(), Game::Ets2, true, false}}));
}

TEST(PluginWatcher, RewritesTheSettingsFileFromTheStoredChoice) {
  WatcherFixture f;
  const fs::path settings = f.docs / "Euro Truck Simulator 2" / "korvalen-reglages.txt";
  put_file(settings, "truckersmp autoriser\n# edited by hand\n");
  f.pass();
  EXPECT_EQ(file_text(settings), "truckersmp proteger\n");
  EXPECT_FALSE(fs::exists(f.docs / "American Truck Simulator"));

  f.state.lock()->persisted.truckersmp_protection_off = true;
  f.pass();
  EXPECT_EQ(file_text(settings), "truckersmp autoriser\n");
  EXPECT_TRUE(f.clock.sleeps().empty()) << "a pass itself never sleeps";
}

TEST(PluginWatcher, GameGoneEmptiesTheInstallList) {
  WatcherFixture f;
  f.pass();
  ASSERT_EQ(f.installs().size(), 1u);
  f.system.registry.clear();
  f.pass();
  EXPECT_TRUE(f.installs().empty());
}

}  // namespace
}  // namespace korvalen::games
