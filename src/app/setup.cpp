// The set-up step.
#include "app/setup.hpp"

#include <array>
#include <system_error>
#include <thread>

#include "shell/shell.hpp"

namespace korvalen::app {

std::expected<std::shared_ptr<ClientState>, std::string> prepare_state(
    const std::expected<std::filesystem::path, std::string>& data_dir) {
  if (!data_dir) return std::unexpected(data_dir.error());
  std::error_code error;
  std::filesystem::create_directories(*data_dir, error);
  if (error) return std::unexpected(error.message());
  auto state_path = *data_dir / "state.json";
  ClientData data;
  data.persisted = load_state(state_path);
  data.installs = initial_installs();
  return std::make_shared<ClientState>(state_path, std::move(data));
}

std::vector<InstallStatus> initial_installs() {
  // Game discovery fills this: games::list_install_status(...).
  return {};
}

std::span<const BackgroundThread> background_threads() {
  // Each thread joins this table in its place, one line each, in this order:
  //   {"updater", update::update_loop},
  //   {"telemetry", telemetry::telemetry_thread},
  //   {"discord", discord::presence_thread},
  //   {"plugin watcher", games::plugin_watcher_thread},
  //   {"position", server::position_thread},
  //   {"sync", server::sync_thread},
  static constexpr std::array<BackgroundThread, 0> threads{};
  return threads;
}

void start_background_threads(std::span<const BackgroundThread> threads,
                              const std::shared_ptr<ClientState>& state, const Services& services) {
  for (const auto& thread : threads) {
    try {
      std::thread(thread.entry, state, services).detach();
    } catch (const std::system_error&) {
      shell::fail_fast("failed to spawn thread");
    }
  }
}

std::expected<void, std::string> set_up(shell::App& app, const Services& services) {
  auto state = prepare_state(app.app_data_dir());
  if (!state) return std::unexpected(state.error());
  app.manage(*state);
  start_background_threads(background_threads(), *state, services);
  return {};
}

}  // namespace korvalen::app
