// The set-up step.
#include "app/setup.hpp"

#include <system_error>
#include <thread>

#include "client_state/start_load.hpp"
#include "discord/presence.hpp"
#include "games/install.hpp"
#include "games/watcher.hpp"
#include "platform/file_system.hpp"
#include "server/position.hpp"
#include "server/sync.hpp"
#include "shell/shell.hpp"
#include "telemetry/job_tracker.hpp"
#include "update/update_loop.hpp"

namespace korvalen::app {

std::expected<std::shared_ptr<ClientState>, std::string> prepare_state(
    const std::expected<std::filesystem::path, std::string>& data_dir,
    const platform::System& system, platform::Clock& clock) {
  if (!data_dir) return std::unexpected(data_dir.error());
  if (auto made = platform::make_folders(*data_dir); !made)
    return std::unexpected(made.error().message());
  auto state_path = *data_dir / "state.json";
  ClientData data;
  auto start = load_state_at_start(state_path, clock);
  data.persisted = std::move(start.persisted);
  if (start.held) {
    data.last_error = std::move(start.held);
    data.state_file_held = true;
  }
  data.installs = initial_installs(system);
  return std::make_shared<ClientState>(state_path, std::move(data));
}

std::vector<InstallStatus> initial_installs(const platform::System& system) {
  return games::list_install_status(system);
}

update::UpdaterConfig updater_config(const shell::Context& context) {
  update::UpdaterConfig config{.current_version = context.identity.version};
  if (auto section = context.plugins.find("updater"); section != context.plugins.end()) {
    if (auto key = section->second.find("pubkey"); key != section->second.end())
      config.public_key = key->second;
  }
  return config;
}

std::vector<BackgroundThread> background_threads(const shell::Context& context) {
  auto updater = [config = updater_config(context)](std::shared_ptr<ClientState> state,
                                                    Services services) {
    update::updater_thread(std::move(state), std::move(services), config);
  };
  return {
      {"updater", updater},
      {"telemetry", telemetry::telemetry_thread},
      {"discord", discord::discord_thread},
      {"plugin watcher", games::plugin_watcher_thread},
      {"position", server::position_thread},
      {"sync", server::sync_thread},
  };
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
  auto state = prepare_state(app.app_data_dir(), *services.system, *services.clock);
  if (!state) return std::unexpected(state.error());
  app.manage(*state);
  start_background_threads(background_threads(app.context()), *state, services);
  return {};
}

}  // namespace korvalen::app
