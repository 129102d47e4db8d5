// The set-up step that the shell runs once its window exists: the data folder, the state file's
// load, the first install list, the one ClientState, and the background threads.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "update/update_loop.hpp"

namespace korvalen::shell {
class App;
struct Context;
}  // namespace korvalen::shell

namespace korvalen::app {

// Creates the data folder (and its parents) and builds the shared state from `state.json` in it;
// a missing or unreadable state file silently gives the empty state, an unreadable one being set
// aside first under a name with the clock's UTC time; one held by another program past the
// patience of the load gives it too, with last_error saying so and saves kept beside the file.
// The error is "unknown path" when the folder could not be found, or the system's text when it
// cannot be created.
std::expected<std::shared_ptr<ClientState>, std::string> prepare_state(
    const std::expected<std::filesystem::path, std::string>& data_dir,
    const platform::System& system, platform::Clock& clock);

// The install list at start (found again every 30 s by the plugin watcher).
std::vector<InstallStatus> initial_installs(const platform::System& system);

using ThreadEntry = std::function<void(std::shared_ptr<ClientState>, Services)>;
struct BackgroundThread {
  std::string_view name;
  ThreadEntry entry;
};

// What the updater is given of the configuration record: the plugin section's key and the
// identity's version.
update::UpdaterConfig updater_config(const shell::Context& context);

// The background threads, in the order they start.
std::vector<BackgroundThread> background_threads(const shell::Context& context);

// Starts each thread detached with its own reference to the state; a thread that cannot be
// created ends the process at once ("failed to spawn thread").
void start_background_threads(std::span<const BackgroundThread> threads,
                              const std::shared_ptr<ClientState>& state, const Services& services);

// The whole step as the shell calls it.
std::expected<void, std::string> set_up(shell::App& app, const Services& services);

}  // namespace korvalen::app
