// A stand-in for the Discord desktop client: it listens on a real local pipe "discord-ipc-N" in
// the pipe folder that the given System names (a temporary runtime folder in tests), answers the
// handshake the way a test asks (properly, with garbage, not at all, or by hanging up), and
// records every frame it receives, decoded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ipc_pipe.hpp"

namespace korvalen::test_support {

class FakeDiscord {
 public:
  enum class Handshake { Answer, Garbage, Silent, Close };

  struct Frame {
    int connection = 0;  // 1 for the first accepted connection, 2 for the next, ...
    std::uint32_t opcode = 0;
    std::string payload;  // the payload text as received
    nlohmann::json json;  // decoded; discarded when the payload is not JSON
  };

  explicit FakeDiscord(const platform::System& system, int number = 0);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  // How connections accepted from now on are answered.
  void set_handshake(Handshake mode);
  // Hangs up every open connection, as a Discord client that quits does.
  void drop_connections();

  std::vector<Frame> frames() const;
  int accepted() const;
  int closed_by_peer() const;  // connections the client closed

  // Waits up to `limit` for `condition` (checked whenever something happens and every few
  // milliseconds); true once it holds.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  bool wait_frames(std::size_t count) const {
    return wait_until([&] { return frames().size() >= count; });
  }

 private:
  struct Connection {
    int id = 0;
    Handshake mode = Handshake::Answer;
    platform::IpcPipe pipe;
    std::string buffer;
    bool greeted = false;
  };
  void run();
  void take_frames(Connection& connection);

  platform::IpcListener listener_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handshake mode_ = Handshake::Answer;
  bool drop_ = false;
  std::vector<Frame> frames_;
  int accepted_ = 0;
  int closed_by_peer_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace korvalen::test_support
