// What the sign-in wait needs of its listener and of the connections it takes in: connections
// that are there or not, and reads that never wait. The program gives it the loopback listener;
// tests give it a fake, and so decide when each connection arrives and what it sends, whatever
// the speed of the machine.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/loopback_listener.hpp"

namespace korvalen::auth {

// One taken-in connection; closed when dropped.
class CallbackConnection {
 public:
  virtual ~CallbackConnection() = default;
  // Up to buffer.size() bytes of what has already arrived, without waiting: none when nothing
  // is there yet, 0 when the peer has closed its side.
  virtual std::expected<std::optional<std::size_t>, std::string> receive_ready(
      std::span<char> buffer) = 0;
  virtual std::expected<void, std::string> send_all(std::string_view bytes) = 0;
  // Ends our sending side, leaving the connection open for reading.
  virtual void shutdown_send() = 0;
};

class CallbackListener {
 public:
  virtual ~CallbackListener() = default;
  // One waiting connection, its reads already made non-waiting; none when none is waiting.
  virtual std::unique_ptr<CallbackConnection> accept() = 0;
  // No further connection is taken in (a later browser tab cannot even connect).
  virtual void close() = 0;
};

// The loopback listener with accepts that never wait. Error: the system's text; the listener is
// then closed.
std::expected<std::unique_ptr<CallbackListener>, std::string> nonblocking_callback_listener(
    platform::LoopbackListener listener);

}  // namespace korvalen::auth
