// What the Discord presence wants Discord to show, decided from the shared state: the job's cargo,
// route and distance left, or the game alone when no job is tracked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client_state/client_state.hpp"

namespace korvalen::discord {

struct PresenceContent {
  std::string details;     // first line of the activity
  std::string state;       // second line
  std::string timing_key;  // the job's client_job_id, or "Ets2"/"Ats" without a job
  Game game = Game::Ets2;  // the running game
  bool operator==(const PresenceContent&) const = default;
};

// Discord cuts longer lines itself, but differently; 128 characters is its own limit.
inline constexpr std::size_t kTextLimit = 128;

// The first 128 characters of `text`, counted as Unicode scalar values, not bytes.
std::string truncate_chars(std::string_view text);

// The remaining distance shown: kilometres rounded to the nearest ten (halves away from zero);
// negative or not-a-number gives 0, a value beyond 32 bits of tens saturates.
std::uint64_t distance_bucket(float remaining_km);

// "Euro Truck Simulator 2" / "American Truck Simulator".
std::string_view game_full_name(Game game);

// Built under the lock: none when presence is switched off or no game runs.
std::optional<PresenceContent> wanted_content(const ClientData& data);

}  // namespace korvalen::discord
