#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/config.hpp"
#include "app/setup.hpp"
#include "platform/files.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::app {
namespace {

// A machine without Steam: the install list is empty.
const test_support::FakeSystem no_games;

TEST(SetUp, AValidStateFileGivesItsContentWithEverythingElseInitial) {
  test_support::TempDir dir;
  auto folder = dir / "ro.vovuvizedarizod.ivozuz";
  std::filesystem::create_directories(folder);
  Persisted persisted;
  persisted.account = Account{"plain-token", "Ana", std::nullopt};
  persisted.queue.push_back(Cancelled{"job-1", "2026-03-05T18:04:09.123Z", 20});
  persisted.active_job = ActiveJob{.client_job_id = "job-2", .cargo = "Bois", .income = 9};
  persisted.truckersmp_protection_off = true;
  ASSERT_TRUE(platform::write_file(folder / "state.json", persisted_json(persisted)).has_value());

  auto state = prepare_state(folder, no_games, {});
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ((*state)->state_path(), folder / "state.json");
  auto locked = (*state)->lock();
  EXPECT_EQ(locked->persisted, persisted);
  EXPECT_FALSE(locked->pending_update.has_value());
  EXPECT_TRUE(locked->installs.empty());
  EXPECT_FALSE(locked->summary || locked->last_error || locked->live || locked->position ||
               locked->running_game);
  EXPECT_FALSE(locked->plugin_mismatch);
}

TEST(SetUp, MissingFoldersAreCreatedAndABadStateFileIsSetAsideSilently) {
  // 2026-03-05 18:04:09 UTC
  const std::chrono::system_clock::time_point now{std::chrono::seconds(1772733849)};
  const struct {
    std::string text;
    bool set_aside;  // else left where it is for the next save: it holds nothing
  } cases[] = {
      {"", false},
      {" \n\t ", false},
      {R"({"account":null,"queue":[)", true},
      {"[1,2]", true},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    auto folder = dir / "roaming" / "ro.vovuvizedarizod.ivozuz";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(platform::write_file(folder / "state.json", c.text).has_value());
    auto state = prepare_state(folder, no_games, now);
    ASSERT_TRUE(state.has_value());
    auto locked = (*state)->lock();
    EXPECT_EQ(locked->persisted, Persisted{}) << c.text;
    EXPECT_FALSE(locked->last_error.has_value()) << c.text;
    auto aside = folder / "state.json.unreadable-20260305T180409Z";
    EXPECT_EQ(platform::read_file(c.set_aside ? aside : folder / "state.json").value(), c.text);
    EXPECT_EQ(std::filesystem::exists(folder / "state.json"), !c.set_aside) << c.text;
  }
  test_support::TempDir dir;
  auto nested = dir / "a" / "b" / "ro.vovuvizedarizod.ivozuz";
  ASSERT_TRUE(prepare_state(nested, no_games, now).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(std::filesystem::is_empty(nested));  // the step writes no file
}

TEST(SetUp, FolderFaultsAreTheStepsError) {
  auto unknown = prepare_state(std::unexpected(std::string("unknown path")), no_games, {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown path");

  test_support::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "file", "x").has_value());
  auto blocked = prepare_state(dir / "file" / "ro.vovuvizedarizod.ivozuz", no_games, {});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST(SetUp, BackgroundThreadsAreListedInTheirStartingOrder) {
  constexpr std::array<std::string_view, 6> order{"updater",        "telemetry", "discord",
                                                  "plugin watcher", "position",  "sync"};
  std::vector<std::size_t> positions;
  for (const auto& thread : background_threads(generated_context())) {
    auto found = std::find(order.begin(), order.end(), thread.name);
    ASSERT_NE(found, order.end()) << thread.name;
    positions.push_back(found - order.begin());
  }
  EXPECT_EQ(positions.size(), order.size());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
}

TEST(SetUp, TheUpdaterTakesItsKeyAndVersionFromTheConfigurationRecord) {
  shell::Context context;
  context.identity.version = "2.3.4";
  context.plugins["updater"]["pubkey"] = "a2V5";
  auto config = updater_config(context);
  EXPECT_EQ(config.public_key, "a2V5");
  EXPECT_EQ(config.current_version, "2.3.4");
  // A record without the plugin section gives no key, so no package can verify.
  EXPECT_EQ(updater_config(shell::Context{}).public_key, "");
}

std::mutex started_mutex;
std::condition_variable started_changed;
std::vector<std::pair<std::string, std::string>> started;  // (thread, site url it was given)
ClientState* started_state = nullptr;

template <int N>
void recording_thread(std::shared_ptr<ClientState> state, Services services) {
  std::lock_guard lock(started_mutex);
  started.emplace_back(std::to_string(N), services.site_url);
  started_state = state.get();
  started_changed.notify_all();
}

TEST(SetUp, EachThreadRunsDetachedWithTheStateAndServices) {
  test_support::TempDir dir;
  auto state = std::make_shared<ClientState>(dir / "state.json", ClientData{});
  test_support::FakeSystem system;
  test_support::ManualClock clock;
  const BackgroundThread threads[] = {{"a", recording_thread<1>}, {"b", recording_thread<2>}};
  start_background_threads(threads, state, Services{&system, &clock, "http://127.0.0.1:9"});
  std::unique_lock lock(started_mutex);
  ASSERT_TRUE(
      started_changed.wait_for(lock, std::chrono::seconds(30), [] { return started.size() == 2; }));
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::pair<std::string, std::string>>{
                         {"1", "http://127.0.0.1:9"}, {"2", "http://127.0.0.1:9"}}));
  EXPECT_EQ(started_state, state.get());
}

}  // namespace
}  // namespace korvalen::app
