// The process-wide state of one loaded plugin: what init learnt (log function, game code and
// folder), the flags of the guard and the set-up, the frame throttle and the resolved positions.
// Everything runs on the game's thread; the atomics and the lock keep shared items sound anyway.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/process.hpp"
#include "lib/sdk.hpp"
#include "profile/set_up.hpp"

namespace korvalen::plugin {

struct PluginState {
  explicit PluginState(Process& p) : process(p) {}

  Process& process;
  sdk::LogFunction log = nullptr;
  std::string game_code;  // "ETS2", "ATS" or empty
  std::optional<std::filesystem::path> game_folder;
  std::atomic<bool> truckersmp_notice_given{false};
  std::atomic<bool> profile_set_up_started{false};
  std::atomic<std::uint32_t> started_count{0};
  std::mutex throttle_lock;
  std::optional<std::chrono::steady_clock::time_point> last_frame_end;
  // Set once by the profile set-up; absent until a usable profile is found.
  std::optional<profile::GameAddresses> addresses;
};

// "[korvalen] {text}" to the game's log; dropped when the text holds a NUL byte or there is no
// log function.
void log_line(const PluginState& state, std::string_view text);

}  // namespace korvalen::plugin
