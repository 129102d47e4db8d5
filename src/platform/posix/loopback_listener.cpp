// Loopback TCP on BSD sockets.
#include "platform/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error_text.hpp"

namespace korvalen::platform {
namespace {

std::unexpected<std::string> last_error() {
  return std::unexpected(errno_text(errno));
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::expected<void, std::string> set_nonblocking_flag(int fd, bool nonblocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return last_error();
  flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(fd, F_SETFL, flags) < 0) return last_error();
  return {};
}

}  // namespace

std::expected<void, std::string> LoopbackConnection::set_blocking_with_receive_timeout(
    std::chrono::milliseconds timeout) {
  int fd = handle_.get();
  if (auto done = set_nonblocking_flag(fd, false); !done) return done;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) return last_error();
  return {};
}

std::expected<std::size_t, std::string> LoopbackConnection::receive(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::recv(handle_.get(), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return last_error();
  }
}

std::expected<void, std::string> LoopbackConnection::set_nonblocking() {
  return set_nonblocking_flag(handle_.get(), true);
}

std::expected<std::optional<std::size_t>, std::string> LoopbackConnection::receive_ready(
    std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::recv(handle_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return last_error();
  }
}

std::expected<void, std::string> LoopbackConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(handle_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void LoopbackConnection::shutdown_send() {
  if (handle_.valid()) ::shutdown(handle_.get(), SHUT_WR);
}

std::expected<LoopbackListener, std::string> LoopbackListener::open(std::uint16_t port,
                                                                    int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_error();
  LoopbackListener listener(fd);
  sockaddr_in address = loopback_address(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return last_error();
  if (::listen(fd, backlog) < 0) return last_error();
  return listener;
}

std::expected<std::uint16_t, std::string> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(handle_.get(), reinterpret_cast<sockaddr*>(&address), &length) < 0)
    return last_error();
  return ntohs(address.sin_port);
}

std::expected<void, std::string> LoopbackListener::set_nonblocking() {
  return set_nonblocking_flag(handle_.get(), true);
}

std::optional<LoopbackConnection> LoopbackListener::accept() {
  int fd = ::accept4(handle_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return LoopbackConnection(fd);
}

std::expected<LoopbackConnection, std::string> connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_error();
  LoopbackConnection connection(fd);
  sockaddr_in address = loopback_address(port);
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return connection;
    if (errno != EINTR) return last_error();
  }
}

}  // namespace korvalen::platform
