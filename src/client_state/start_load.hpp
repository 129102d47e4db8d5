// The state file's load at start. A state.json that is there but does not read as a state (cut
// short by a crash, damaged, unreadable) is moved aside before the client starts on the empty
// state, so the first save cannot destroy the account and the queued events it may still hold.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "client_state/persisted.hpp"

namespace korvalen {

// How many set-aside files are kept, the newest.
inline constexpr std::size_t kUnreadableStatesKept = 3;

// "state.json.unreadable-{UTC time}", the time as 20261216T083935Z.
std::string unreadable_state_name(const std::filesystem::path& state_path,
                                  std::chrono::system_clock::time_point now);

// Loads as load_state does, never failing and showing nothing. A file that is missing, or blank
// (nothing in it to lose), is left to the next save; any other file that gives no state is first
// renamed to unreadable_state_name (or copied there when it cannot be moved), and only the
// newest kUnreadableStatesKept of those files stay.
Persisted load_state_at_start(const std::filesystem::path& state_path,
                              std::chrono::system_clock::time_point now);

}  // namespace korvalen
