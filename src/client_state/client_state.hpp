// The one shared record of the client: the state file's path, set once, and behind one lock
// everything the commands, the status object and the background threads read and change.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_state/persisted.hpp"
#include "client_state/records.hpp"

namespace korvalen {

struct ClientData {
  std::optional<PendingUpdate> pending_update;
  Persisted persisted;
  std::vector<InstallStatus> installs;
  std::optional<Summary> summary;
  std::optional<std::string> last_error;
  std::optional<LiveTelemetry> live;
  std::optional<PositionReport> position;
  bool plugin_mismatch = false;
  std::optional<Game> running_game;
  // state.json was there at start but another program kept it from being read: saves go to the
  // temporary file beside it and never replace it (see save_state).
  bool state_file_held = false;
};

class ClientState;

// Holding a Locked is holding the lock: the data is reachable only through it. Keep it for short
// copies and changes; never across a network request, a sleep or a wait.
class Locked {
 public:
  ClientData* operator->() { return data_; }
  ClientData& operator*() { return *data_; }
  // Writes `persisted` to the state file while the lock is held; a failure lands in last_error.
  void save();
  // Tries again to open the token of an account whose token the system could not open at the
  // load (Persisted::sealed_account): true when that account is signed in now. A token found lost
  // for good drops that account; the state file is left to the next save either way.
  bool reopen_sealed_account();

 private:
  friend class ClientState;
  Locked(ClientState& state);
  std::unique_lock<std::mutex> guard_;
  ClientData* data_;
  const std::filesystem::path* state_path_;
};

class ClientState {
 public:
  ClientState(std::filesystem::path state_path, ClientData initial)
      : state_path_(std::move(state_path)), data_(std::move(initial)) {}
  ClientState(const ClientState&) = delete;
  ClientState& operator=(const ClientState&) = delete;

  const std::filesystem::path& state_path() const { return state_path_; }
  Locked lock() { return Locked(*this); }

 private:
  friend class Locked;
  const std::filesystem::path state_path_;
  std::mutex mutex_;
  ClientData data_;
};

// Writes `data.persisted` through `state.json.tmp` and a move over `state_path`, or into
// `state.json.tmp` only while `data.state_file_held`. Called with the lock held; on failure sets
// last_error to the French message and leaves the old file in place.
void save_state(const std::filesystem::path& state_path, ClientData& data);

}  // namespace korvalen
