// The watcher's thread with the libraries compiled into the client: its first pass runs at
// once, before any sleep, and the sleep between passes is 30 s.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "games/install.hpp"
#include "games/watcher.hpp"
#include "tests/support/games_fixture.hpp"

namespace korvalen::games {
namespace {

namespace fs = std::filesystem;

// A clock whose first sleep is reported and then never returns, which parks the thread after
// exactly one pass.
class ParkingClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point utc_now() override { return {}; }
  std::chrono::steady_clock::time_point monotonic_now() override { return {}; }
  void sleep(std::chrono::milliseconds duration) override {
    std::unique_lock lock(mutex_);
    first_sleep_ = duration;
    changed_.notify_all();
    changed_.wait(lock, [] { return false; });
  }
  std::optional<std::chrono::milliseconds> wait_first_sleep() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return first_sleep_.has_value(); });
    return first_sleep_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::milliseconds> first_sleep_;
};

TEST(PluginWatcherThread, FirstPassRunsAtOnceThenSleeps30s) {
  // The parked thread outlives the test, so everything it can reach is kept for the process.
  auto* fixture = new test_support::GamesFixture;
  auto* clock = new ParkingClock;
  fixture->set_steam_path(fixture->steam().string());
  const fs::path ets = fixture->add_game(fixture->steam(), Game::Ets2);
  const fs::path docs = fixture->use_documents();
  fs::create_directories(docs / "Euro Truck Simulator 2");
  // Installed once by the player, with an old telemetry library since.
  test_support::put_file(plugins_dir(ets) / "scs-telemetry.dll", "MZ old");
  auto state = std::make_shared<ClientState>(fixture->dir / "state.json", ClientData{});

  std::thread(plugin_watcher_thread, state, Services{&fixture->system, clock, ""}).detach();
  ASSERT_EQ(clock->wait_first_sleep(), std::chrono::milliseconds(30000));

  const auto rows = payload::carried_plugins();
  EXPECT_TRUE(installed_file_matches(ets, rows[0]));
  EXPECT_TRUE(installed_file_matches(ets, rows[1]));
  EXPECT_EQ(test_support::file_text(docs / "Euro Truck Simulator 2" / "korvalen-reglages.txt"),
            "truckersmp proteger\n");
  EXPECT_EQ(state->lock()->installs,
            (std::vector<InstallStatus>{{ets.string(), Game::Ets2, true, false}}));
  fs::remove_all(fixture->dir.path());  // the parked thread touches no file any more
}

}  // namespace
}  // namespace korvalen::games
