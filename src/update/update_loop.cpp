// The update loop's ticks and the install_update command.
#include "update/update_loop.hpp"

#include <fmt/format.h>

namespace korvalen::update {

void UpdateLoop::tick(ClientState& state) {
  if (attempts_left <= 0) {
    std::optional<std::string> pending_version;
    {
      auto locked = state.lock();
      if (locked->pending_update) pending_version = locked->pending_update->version;
    }
    // A newer check result replaces whatever was pending, even a higher version: only the
    // running version and the pending version text are compared by the check.
    if (auto found = check(pending_version)) state.lock()->pending_update = std::move(*found);
    attempts_left = kAttemptsPerCheck;
  }
  --attempts_left;

  std::optional<PendingUpdate> taken;
  {
    auto locked = state.lock();
    if (locked->pending_update && !locked->running_game && !locked->persisted.active_job) {
      taken = std::move(locked->pending_update);
      locked->pending_update.reset();
    }
  }
  if (!taken) return;
  auto installed = install(*taken);
  // The process still runs after a successful install: the client starts again instead.
  if (installed) installed = restart();
  if (!installed) {
    // The update is not put back: the next check finds the release and downloads it anew.
    state.lock()->last_error = fmt::format("Mise à jour impossible : {}", installed.error());
  }
}

InstallSettings install_settings(const Services& services) {
  auto settings = default_install_settings();
  settings.before_exit = services.exit_cleanup;
  return settings;
}

CheckSettings check_settings(const Services& services, UpdaterConfig config) {
  return CheckSettings{.site_url = services.site_url,
                       .public_key = std::move(config.public_key),
                       .current_version = std::move(config.current_version),
                       .can_install = services.system->can_launch_installers()};
}

void updater_thread(std::shared_ptr<ClientState> state, Services services, UpdaterConfig config) {
  CheckSettings settings = check_settings(services, std::move(config));
  UpdateLoop loop{
      .check =
          [settings](const std::optional<std::string>& pending) {
            return check_and_download_update(pending, settings);
          },
      .install =
          [system = services.system,
           install = install_settings(services)](const PendingUpdate& update) {
            return install_pending_update(update, *system, install);
          },
      .restart = [system = services.system] { return system->restart_client(); },
  };
  services.clock->sleep(kFirstCheckDelay);
  for (;;) {
    loop.tick(*state);
    services.clock->sleep(kAttemptWait);
  }
}

std::expected<InstallOutcome, std::string> install_update_command(ClientState& state,
                                                                  const Services& services,
                                                                  const InstallSettings& settings) {
  std::optional<PendingUpdate> taken;
  {
    auto locked = state.lock();
    taken = std::move(locked->pending_update);
    locked->pending_update.reset();
  }
  if (!taken) return InstallOutcome::NothingPending;
  auto installed = install_pending_update(*taken, *services.system, settings);
  if (!installed) return std::unexpected(installed.error());
  if (auto restarted = services.system->restart_client(); !restarted)
    return std::unexpected(restarted.error());
  return InstallOutcome::Installed;
}

}  // namespace korvalen::update
