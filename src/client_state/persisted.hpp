// What the state file keeps across restarts: the account, the queue of undelivered job events,
// the tracked job and the user's two opt-outs.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client_state/client_event.hpp"

namespace korvalen {

struct Account {
  std::string token;  // as sent; the state file only ever holds it protected
  std::string name;
  std::optional<std::string> avatar_url;
  bool operator==(const Account&) const = default;
};

// The eight flags of one telemetry snapshot that the job tracker compares from pass to pass: each
// of the six event flags flips at every event of its kind, the refuel flag rises once per game
// run, and on_job tells whether a job is on the map.
struct EventFlags {
  bool on_job = false;
  bool delivered_flag = false;
  bool cancelled_flag = false;
  bool fined_flag = false;
  bool toll_flag = false;
  bool ferry_flag = false;
  bool train_flag = false;
  bool refuel_paid_flag = false;
  bool operator==(const EventFlags&) const = default;
};

struct ActiveJob {
  std::string client_job_id;
  std::string fingerprint;
  std::string cargo;
  std::string city_src;
  std::string city_dst;
  std::uint32_t planned_distance_km = 0;
  std::uint64_t income = 0;
  float max_speed_kmh = 0;
  float fuel_used_l = 0;
  // What the tracker's pass that saved the job left for the next pass to compare with: its flags
  // (none after a pass without usable telemetry) and its fuel reading. A client started again
  // compares its first pass with them, so an event the game signalled while the client was not
  // running is still seen. Files written before the job kept them have neither.
  std::optional<EventFlags> previous_flags;
  std::optional<float> previous_fuel_l;
  // Read by the same pass as the flags: the litres of the plugin's last completed refuel, and the
  // two clocks that tell that pass's game run from a later one, the plugin's (microseconds since
  // it was loaded, starting again with each run) and ours (milliseconds since 1970, UTC). Files
  // written before the job kept them have none.
  std::optional<float> previous_refuel_l;
  std::optional<std::uint64_t> previous_plugin_clock_us;
  std::optional<std::int64_t> previous_utc_ms;
  bool operator==(const ActiveJob&) const = default;
};

struct Persisted {
  std::optional<Account> account;
  std::deque<ClientEvent> queue;
  std::optional<ActiveJob> active_job;
  bool discord_presence_off = false;
  bool truckersmp_protection_off = false;
  // The account as the file holds it, its token still sealed, while the system cannot open that
  // token yet (at log-on the user's profile may not be loaded): the client runs signed out
  // meanwhile, every save writes this account back as it was read, and the sync thread tries
  // the token again until it opens or is lost for good. Never set beside `account`.
  std::optional<Account> sealed_account;
  bool operator==(const Persisted&) const = default;
};

// The file's compact JSON text; the token is written as given (callers pass it protected).
std::string persisted_json(const Persisted& persisted);

// Reads the whole file text strictly; any fault gives an error (the caller then starts empty).
// The token is returned as stored (still protected).
std::expected<Persisted, std::string> parse_persisted(std::string_view text);

// The largest state.json that is read: a queue of a hundred thousand events kept through months
// offline still fits many times over; a larger file is unreadable.
inline constexpr std::uint64_t kMostStateFileBytes = std::uint64_t{64} << 20;

// The load at set-up: reads the file and unprotects the token; never fails. A token that the
// system cannot open yet leaves the account in `sealed_account`.
Persisted load_state(const std::filesystem::path& state_path);
// The same from the file's text, already read.
Persisted load_state_text(std::string_view text, const std::filesystem::path& state_path);

// Where the per-user protection key lives for a given state file: beside the data folder.
std::filesystem::path protection_key_path(const std::filesystem::path& state_path);

}  // namespace korvalen
