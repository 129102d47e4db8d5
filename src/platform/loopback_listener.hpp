// TCP on the loopback address: the listener that waits for the browser's sign-in callback, and
// the connections it accepts (plus a plain client side, so tests can behave like a browser or a
// broken peer). Accepts and reads can be made non-blocking, blocking reads carry a receive
// time-out, and writes never raise a signal when the peer has gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/native_handle.hpp"

namespace korvalen::platform {

// One accepted (or connected) TCP stream; closed when dropped. Used by one thread at a time (the
// callback thread serves all of its connections itself): nothing guards the socket.
class LoopbackConnection {
 public:
  LoopbackConnection() = default;
  explicit LoopbackConnection(NativeSocket handle) : handle_(handle) {}

  // Blocking mode, with every read waiting at most `timeout` (none on writes).
  std::expected<void, std::string> set_blocking_with_receive_timeout(
      std::chrono::milliseconds timeout);
  // Up to buffer.size() bytes; 0 when the peer has closed its side. A time-out is an error.
  std::expected<std::size_t, std::string> receive(std::span<char> buffer);
  // Non-blocking mode, so that one thread can serve several connections at once.
  std::expected<void, std::string> set_nonblocking();
  // Up to buffer.size() bytes of what has already arrived, without waiting: none when nothing
  // is there yet, 0 when the peer has closed its side.
  std::expected<std::optional<std::size_t>, std::string> receive_ready(std::span<char> buffer);
  // Writes all of `bytes`.
  std::expected<void, std::string> send_all(std::string_view bytes);
  // Ends our sending side, leaving the stream open for reading.
  void shutdown_send();
  void close() { handle_.reset(); }
  bool is_open() const { return handle_.valid(); }

 private:
  OwnedSocket handle_;
};

// Like its connections, used by one thread at a time: it is handed whole to the thread that
// waits for the callback.
class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at `port` (0: the system picks a free one). The error is the system's
  // text.
  static std::expected<LoopbackListener, std::string> open(std::uint16_t port, int backlog);

  LoopbackListener() = default;

  // The port the system gave the listener.
  std::expected<std::uint16_t, std::string> port() const;
  std::expected<void, std::string> set_nonblocking();
  // One waiting connection; none when none is waiting or accepting failed.
  std::optional<LoopbackConnection> accept();
  void close() { handle_.reset(); }
  bool is_open() const { return handle_.valid(); }

 private:
  explicit LoopbackListener(NativeSocket handle) : handle_(handle) {}
  OwnedSocket handle_;
};

// A client connection to 127.0.0.1:port (blocking).
std::expected<LoopbackConnection, std::string> connect_loopback(std::uint16_t port);

}  // namespace korvalen::platform
