#include "update/update_loop.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fake_system.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/parking_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::update {
namespace {

PendingUpdate update_of(const std::string& version) {
  return PendingUpdate{.version = version,
                       .current_version = "0.1.1",
                       .package = std::string("MZ\x90\0", 4) + version};
}

// The loop with scripted checks and a recording install step.
class Loop : public ::testing::Test {
 protected:
  Loop() : state_(root_ / "state.json", ClientData{}) {
    loop_.check = [this](const std::optional<std::string>& pending) {
      checks_.push_back(pending);
      if (next_check_.empty()) return std::optional<PendingUpdate>();
      auto found = next_check_.front();
      next_check_.erase(next_check_.begin());
      return found;
    };
    loop_.install = [this](const PendingUpdate& update) -> std::expected<void, std::string> {
      installs_.push_back(update.version);
      if (install_error_) return std::unexpected(*install_error_);
      return {};
    };
    loop_.restart = [this]() -> std::expected<void, std::string> {
      ++restarts_;
      if (restart_error_) return std::unexpected(*restart_error_);
      return {};
    };
  }

  void ticks(int count) {
    for (int i = 0; i < count; ++i) loop_.tick(state_);
  }
  std::optional<std::string> pending() {
    auto data = state_.lock();
    if (!data->pending_update) return std::nullopt;
    return data->pending_update->version;
  }

  korvalen::test_support::TempDir root_;
  ClientState state_;
  UpdateLoop loop_;
  std::vector<std::optional<PendingUpdate>> next_check_;
  std::vector<std::optional<std::string>> checks_;
  std::vector<std::string> installs_;
  std::optional<std::string> install_error_;
  int restarts_ = 0;
  std::optional<std::string> restart_error_;
};

TEST_F(Loop, ChecksOnceEvery120AttemptsAndInstallsRightAfterACheck) {
  next_check_ = {std::nullopt};
  ticks(120);
  EXPECT_EQ(checks_.size(), 1u);
  next_check_ = {update_of("0.2.0")};
  ticks(1);  // the 121st tick checks again, and installs without waiting
  ASSERT_EQ(checks_.size(), 2u);
  EXPECT_EQ(checks_[1], std::nullopt);
  EXPECT_EQ(installs_, (std::vector<std::string>{"0.2.0"}));
  EXPECT_EQ(pending(), std::nullopt);
  ticks(240);
  EXPECT_EQ(checks_.size(), 4u);
}

// The install reported success but this process still runs: the client starts again, once per
// installed update; a restart that fails is reported like a failed install.
TEST_F(Loop, AnInstallThatLeavesTheProcessRunningRestartsTheClient) {
  next_check_ = {update_of("0.2.0")};
  ticks(1);
  EXPECT_EQ(installs_, (std::vector<std::string>{"0.2.0"}));
  EXPECT_EQ(restarts_, 1);
  EXPECT_FALSE(state_.lock()->last_error);
  ticks(119);
  EXPECT_EQ(restarts_, 1);

  restart_error_ = "Accès refusé.";
  next_check_ = {update_of("0.2.0")};
  ticks(1);
  EXPECT_EQ(restarts_, 2);
  EXPECT_EQ(state_.lock()->last_error, "Mise à jour impossible : Accès refusé.");

  install_error_ = "invalid updater binary format";  // no restart after a failed install
  next_check_ = {update_of("0.2.0")};
  ticks(120);
  EXPECT_EQ(installs_.size(), 3u);
  EXPECT_EQ(restarts_, 2);
}

TEST_F(Loop, AGameOrATrackedJobMakesTheUpdateWait) {
  state_.lock()->running_game = Game::Ets2;
  next_check_ = {update_of("0.2.0")};
  ticks(10);
  EXPECT_TRUE(installs_.empty());
  EXPECT_EQ(pending(), "0.2.0");

  {
    auto data = state_.lock();
    data->running_game.reset();  // the game closes, but its job stays tracked
    data->persisted.active_job = ActiveJob{.client_job_id = "job-1"};
  }
  ticks(10);
  EXPECT_TRUE(installs_.empty());

  state_.lock()->persisted.active_job.reset();
  ticks(1);
  EXPECT_EQ(installs_, (std::vector<std::string>{"0.2.0"}));
  EXPECT_EQ(checks_.size(), 1u);
}

TEST_F(Loop, AFailedInstallIsReportedDroppedAndDownloadedAgainByTheNextCheck) {
  install_error_ = "invalid updater binary format";
  next_check_ = {update_of("0.2.0")};
  ticks(1);
  EXPECT_EQ(state_.lock()->last_error, "Mise à jour impossible : invalid updater binary format");
  EXPECT_EQ(pending(), std::nullopt);
  ticks(119);
  EXPECT_EQ(installs_.size(), 1u);  // nothing retried before the next check
  install_error_.reset();
  next_check_ = {update_of("0.2.0")};
  ticks(1);
  EXPECT_EQ(checks_.back(), std::nullopt);  // nothing pending: the check downloads it anew
  EXPECT_EQ(installs_, (std::vector<std::string>{"0.2.0", "0.2.0"}));
}

TEST_F(Loop, ANewerCheckResultReplacesThePendingOneEvenWhenLower) {
  state_.lock()->running_game = Game::Ats;
  next_check_ = {update_of("0.2.0"), update_of("0.3.0"), std::nullopt, update_of("0.1.5")};
  ticks(120);
  EXPECT_EQ(pending(), "0.2.0");
  ticks(120);
  EXPECT_EQ(checks_.back(), "0.2.0");
  EXPECT_EQ(pending(), "0.3.0");
  ticks(120);
  EXPECT_EQ(pending(), "0.3.0");  // a check that finds nothing keeps it
  ticks(120);
  EXPECT_EQ(checks_.back(), "0.3.0");
  EXPECT_EQ(pending(), "0.1.5");
  EXPECT_TRUE(installs_.empty());
}

TEST(UpdateLoopThread, WaitsFiveSecondsThenThirtyBetweenAttempts) {
  // Everything the detached thread touches outlives the test. The site address is not https, so
  // each check ends at once without touching the network.
  auto* system = new korvalen::test_support::FakeSystem();
  auto* clock = new korvalen::test_support::ParkingClock(3);
  // The loop never saves, so the state file's path is never used.
  auto state = std::make_shared<ClientState>("/nonexistent/state.json", ClientData{});
  std::thread(updater_thread, state, Services{system, clock, "http://varozur.invalid"},
              UpdaterConfig{})
      .detach();
  using std::chrono::milliseconds;
  EXPECT_EQ(clock->wait_parked(),
            (std::vector<milliseconds>{milliseconds(5000), milliseconds(30000), milliseconds(30000),
                                       milliseconds(30000)}));
  EXPECT_FALSE(state->lock()->pending_update);
}

TEST(InstallUpdateCommand, TakesThePendingUpdateOutAndInstallsAtOnce) {
  korvalen::test_support::TempDir root;
  korvalen::test_support::FakeSystem system;
  korvalen::test_support::ManualClock clock;
  int cleanups = 0;
  Services services{&system, &clock, "https://varozur.example", [&cleanups] { ++cleanups; }};
  ClientState state(root / "state.json", ClientData{});
  auto settings = install_settings(services);
  settings.temp_root = root.path();

  EXPECT_EQ(install_update_command(state, services, settings).value(),
            InstallOutcome::NothingPending);
  EXPECT_TRUE(system.launches().empty());

  {
    auto data = state.lock();
    data->pending_update = update_of("0.2.0");
    data->running_game = Game::Ets2;  // no matter: the player asked
    data->persisted.active_job = ActiveJob{.client_job_id = "job-1"};
  }
  auto failed = install_update_command(state, services, settings);  // the fake launcher refuses
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no installer here");
  EXPECT_FALSE(state.lock()->pending_update);
  EXPECT_FALSE(state.lock()->last_error);
  ASSERT_EQ(system.launches().size(), 1u);
  EXPECT_EQ(system.launches()[0].first.filename(), "korvalen-0.2.0-setup.exe");
  // Nothing ends or restarts when the installer did not start.
  EXPECT_EQ(cleanups, 0);
  EXPECT_TRUE(system.end_codes().empty());
  EXPECT_EQ(system.restarts(), 0);

  // Started: the shell cleans up, the process ends with 0 and, still running, restarts.
  system.launch_error.reset();
  state.lock()->pending_update = update_of("0.2.0");
  EXPECT_EQ(install_update_command(state, services, settings).value(), InstallOutcome::Installed);
  EXPECT_EQ(system.launches().size(), 2u);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(system.end_codes(), std::vector<int>{0});
  EXPECT_EQ(system.restarts(), 1);

  system.restart_error = "Accès refusé.";
  state.lock()->pending_update = update_of("0.2.0");
  EXPECT_EQ(install_update_command(state, services, settings).error(), "Accès refusé.");
  EXPECT_EQ(system.restarts(), 2);
  EXPECT_FALSE(state.lock()->last_error);
}

}  // namespace
}  // namespace korvalen::update
