// The updater thread: a check 5 s after start and then after every 120 install attempts 30 s
// apart (about an hour), the pending update kept in the shared state, and its automatic install
// only while no game runs and no job is tracked. The page's install_update command installs at
// once through the same install step.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "update/check.hpp"
#include "update/install.hpp"

namespace korvalen::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{5};
inline constexpr std::chrono::seconds kAttemptWait{30};
inline constexpr int kAttemptsPerCheck = 120;

struct UpdateLoop {
  // Runs one check with the pending version; none when there is nothing (new) to install.
  std::function<std::optional<PendingUpdate>(const std::optional<std::string>&)> check;
  // The install step; with the real system a success never returns.
  std::function<std::expected<void, std::string>(const PendingUpdate&)> install;
  // Restarts the client after an install that reported success while this process still runs;
  // returns only when it failed.
  std::function<std::expected<void, std::string>()> restart;
  int attempts_left = 0;

  // Checks when the attempts since the last check are used up, then makes one install attempt.
  // The thread sleeps 30 s between ticks.
  void tick(ClientState& state);
};

// What the updater takes from the configuration record.
struct UpdaterConfig {
  std::string public_key;       // the plugin section's `pubkey`: base64 of a minisign key file
  std::string current_version;  // the identity's version
};

// The check's settings: the tracker's address, the record's key and version, and whether the
// system can start installers at all.
CheckSettings check_settings(const Services& services, UpdaterConfig config);

// The thread's body: sleeps 5 s, then ticks forever 30 s apart.
[[noreturn]] void updater_thread(std::shared_ptr<ClientState> state, Services services,
                                 UpdaterConfig config);

enum class InstallOutcome { NothingPending, Installed };

// The install settings of a client with these services: the system's temporary folder and the
// shell's exit clean-up.
InstallSettings install_settings(const Services& services);

// The body of the page's install_update: takes the pending update out whatever follows and
// installs it whether or not a game runs. An install that reports success while this process
// still runs is followed by a restart; Installed is seen only when that too returns. The error
// is the install step's or the restart's text, for the page (the last error is left alone).
std::expected<InstallOutcome, std::string> install_update_command(ClientState& state,
                                                                  const Services& services,
                                                                  const InstallSettings& settings);

}  // namespace korvalen::update
