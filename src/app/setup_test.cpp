#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/config.hpp"
#include "app/setup.hpp"
#include "client_state/start_load.hpp"
#include "platform/file_fixtures.hpp"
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

  test_support::ManualClock clock;
  auto state = prepare_state(folder, no_games, clock);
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
  test_support::ManualClock clock(
      std::chrono::system_clock::time_point{std::chrono::seconds(1772733849)});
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
    auto state = prepare_state(folder, no_games, clock);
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
  ASSERT_TRUE(prepare_state(nested, no_games, clock).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(std::filesystem::is_empty(nested));  // the step writes no file
}

#if defined(_WIN32)
// A clock whose sleeps jump at once, and which lets go of a held file at a given sleep: the
// other program letting go while the load waits.
class LettingGoClock final : public platform::Clock {
 public:
  LettingGoClock(platform::Owned<platform::HandleKind>& held, int let_go_at)
      : held_(held), let_go_at_(let_go_at) {}
  std::chrono::system_clock::time_point utc_now() override { return inner_.utc_now(); }
  std::chrono::steady_clock::time_point monotonic_now() override { return inner_.monotonic_now(); }
  void sleep(std::chrono::milliseconds duration) override {
    inner_.sleep(duration);
    slept_ += duration;
    if (++sleeps_ == let_go_at_) held_.reset();
  }
  std::chrono::milliseconds slept() const { return slept_; }

 private:
  test_support::ManualClock inner_;
  platform::Owned<platform::HandleKind>& held_;
  int let_go_at_;
  int sleeps_ = 0;
  std::chrono::milliseconds slept_{0};
};

// A backup tool or a virus scanner holds state.json sharing nothing as the client starts: the
// load waits for it a moment, and a file still held then keeps the player's account and queue
// through the whole run, whatever the run saves.
TEST(SetUp, AStateFileHeldByAnotherProgramIsWaitedForAndNeverReplaced) {
  Persisted persisted;
  persisted.account = Account{"plain-token", "Ana", std::nullopt};
  persisted.queue.push_back(Cancelled{"job-1", "2026-03-05T18:04:09.123Z", 20});
  const std::string on_disk = persisted_json(persisted);
  const struct {
    const char* name;
    int let_go_at;  // the sleep of the load at which the holder lets go; 0: never
  } cases[] = {{"let go while the load waits", 5}, {"held past the wait", 0}};
  for (const auto& c : cases) {
    test_support::TempDir dir;
    auto folder = dir / "ro.vovuvizedarizod.ivozuz";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(platform::write_file(folder / "state.json", on_disk).has_value());
    auto held = platform::hold_exclusively(folder / "state.json");
    ASSERT_TRUE(held.has_value()) << held.error();
    LettingGoClock clock(*held, c.let_go_at);
    auto state = prepare_state(folder, no_games, clock);
    ASSERT_TRUE(state.has_value()) << state.error();
    if (c.let_go_at != 0) {
      auto locked = (*state)->lock();
      EXPECT_EQ(locked->persisted, persisted) << c.name;
      EXPECT_FALSE(locked->last_error.has_value()) << c.name << ": " << *locked->last_error;
      EXPECT_FALSE(locked->state_file_held) << c.name;
      continue;
    }
    EXPECT_GE(clock.slept(), kHeldStatePatience);
    held->reset();  // the file is free again, but this run never read it
    std::string notice;
    {
      auto locked = (*state)->lock();
      EXPECT_EQ(locked->persisted, Persisted{});
      ASSERT_TRUE(locked->last_error.has_value());
      notice = *locked->last_error;
      EXPECT_TRUE(notice.starts_with("Lecture de state.json impossible : ")) << notice;
      EXPECT_NE(notice.find("(os error 32)"), std::string::npos) << notice;
      EXPECT_TRUE(
          notice.ends_with(". Le fichier est gardé tel quel ; l'état de cette session est "
                           "enregistré à côté, dans state.json.tmp."))
          << notice;
      locked->persisted.discord_presence_off = true;
      locked.save();
      EXPECT_EQ(locked->last_error, notice);
    }
    EXPECT_EQ(platform::read_file(folder / "state.json").value(), on_disk);
    EXPECT_TRUE(load_state(folder / "state.json.tmp").discord_presence_off);
  }
}
#endif

TEST(SetUp, FolderFaultsAreTheStepsError) {
  test_support::ManualClock clock;
  auto unknown = prepare_state(std::unexpected(std::string("unknown path")), no_games, clock);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown path");

  test_support::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "file", "x").has_value());
  auto blocked = prepare_state(dir / "file" / "ro.vovuvizedarizod.ivozuz", no_games, clock);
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
