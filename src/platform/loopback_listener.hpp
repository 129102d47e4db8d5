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

namespace korvalen::platform {

// One accepted (or connected) TCP stream; closed when dropped.
class LoopbackConnection {
 public:
  LoopbackConnection() = default;
  explicit LoopbackConnection(std::intptr_t handle) : handle_(handle) {}
  LoopbackConnection(LoopbackConnection&& other) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  ~LoopbackConnection() { close(); }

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
  void close();
  bool is_open() const { return handle_ >= 0; }

 private:
  std::intptr_t handle_ = -1;
};

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at `port` (0: the system picks a free one). The error is the system's
  // text.
  static std::expected<LoopbackListener, std::string> open(std::uint16_t port, int backlog);

  LoopbackListener() = default;
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() { close(); }

  // The port the system gave the listener.
  std::expected<std::uint16_t, std::string> port() const;
  std::expected<void, std::string> set_nonblocking();
  // One waiting connection; none when none is waiting or accepting failed.
  std::optional<LoopbackConnection> accept();
  void close();
  bool is_open() const { return handle_ >= 0; }

 private:
  explicit LoopbackListener(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// A client connection to 127.0.0.1:port (blocking).
std::expected<LoopbackConnection, std::string> connect_loopback(std::uint16_t port);

}  // namespace korvalen::platform
