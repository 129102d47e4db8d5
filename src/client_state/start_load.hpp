// The state file's load at start. A state.json that is there but does not read as a state (cut
// short by a crash, damaged, unreadable) is moved aside before the client starts on the empty
// state, so the first save cannot destroy the account and the queued events it may still hold.
// One that another program keeps from being read (a backup tool, a virus scanner) can be neither
// moved nor copied: it is tried again for a moment, and then left for this run's saves to spare.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "client_state/persisted.hpp"
#include "platform/system.hpp"

namespace korvalen {

// How many set-aside files are kept, the newest.
inline constexpr std::size_t kUnreadableStatesKept = 3;

// "state.json.unreadable-{UTC time}", the time as 20261216T083935Z.
std::string unreadable_state_name(const std::filesystem::path& state_path,
                                  std::chrono::system_clock::time_point now);

// How long a state file held by another program is tried again at start, and the pause between
// two tries: such programs let go within moments, and the window waits meanwhile.
inline constexpr std::chrono::milliseconds kHeldStatePatience{3000};
inline constexpr std::chrono::milliseconds kHeldStateRetry{100};

struct StartState {
  Persisted persisted;
  // The file was there but held by another program through all of kHeldStatePatience: the
  // French text for last_error, and the run's saves must not replace the file
  // (ClientData::state_file_held).
  std::optional<std::string> held;
};

// Loads as load_state does, never failing and showing nothing but a held file. A file that is
// missing, or blank (nothing in it to lose), is left to the next save; any other file that gives
// no state (larger than kMostStateFileBytes among them) is first renamed to
// unreadable_state_name at the clock's UTC time (or copied there when it cannot be moved), and
// only the newest kUnreadableStatesKept of those files stay.
StartState load_state_at_start(const std::filesystem::path& state_path, platform::Clock& clock);

}  // namespace korvalen
