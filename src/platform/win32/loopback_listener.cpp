// Loopback TCP on Winsock. Sockets are made without inheritance, so an installer or browser
// started later never holds the sign-in port open.
#include "platform/loopback_listener.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <utility>

#include "platform/win32/text.hpp"

namespace korvalen::platform {
namespace {

// Winsock wants one start per process before any socket; it is never stopped, since sockets
// may be in use until the process ends.
std::expected<void, std::string> start_winsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data{};
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0) return std::unexpected(win32::error_text(static_cast<DWORD>(result)));
  return {};
}

std::unexpected<std::string> last_error() {
  return std::unexpected(win32::error_text(static_cast<DWORD>(WSAGetLastError())));
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::expected<SOCKET, std::string> new_socket() {
  if (auto started = start_winsock(); !started) return std::unexpected(started.error());
  // Overlapped, as socket() makes them: the receive time-out acts only on such sockets.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_error();
  return s;
}

std::expected<void, std::string> set_nonblocking_flag(SOCKET s, bool nonblocking) {
  u_long mode = nonblocking ? 1 : 0;
  if (ioctlsocket(s, FIONBIO, &mode) != 0) return last_error();
  return {};
}

}  // namespace

std::expected<void, std::string> LoopbackConnection::set_blocking_with_receive_timeout(
    std::chrono::milliseconds timeout) {
  SOCKET s = handle_.get();
  if (auto done = set_nonblocking_flag(s, false); !done) return done;
  DWORD ms = static_cast<DWORD>(timeout.count());
  if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0)
    return last_error();
  return {};
}

std::expected<std::size_t, std::string> LoopbackConnection::receive(std::span<char> buffer) {
  // The receive time-out is also waited for here: Wine's blocking recv does not honour it, and a
  // silent browser must never hold the sign-in thread.
  SOCKET s = handle_.get();
  DWORD timeout = 0;
  int length = sizeof timeout;
  if (getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout), &length) == 0 &&
      timeout > 0) {
    WSAPOLLFD entry{s, POLLRDNORM, 0};
    int ready = WSAPoll(&entry, 1, static_cast<INT>(timeout));
    if (ready == SOCKET_ERROR) return last_error();
    if (ready == 0) return std::unexpected(win32::error_text(WSAETIMEDOUT));
  }
  int n = ::recv(handle_.get(), buffer.data(),
                 static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30)), 0);
  if (n == SOCKET_ERROR) return last_error();
  return static_cast<std::size_t>(n);
}

std::expected<void, std::string> LoopbackConnection::set_nonblocking() {
  return set_nonblocking_flag(handle_.get(), true);
}

std::expected<std::optional<std::size_t>, std::string> LoopbackConnection::receive_ready(
    std::span<char> buffer) {
  // Asked first, so that a connection left in blocking mode does not wait either: a recv
  // reports the readiness only of a non-blocking socket.
  WSAPOLLFD entry{handle_.get(), POLLRDNORM, 0};
  int ready = WSAPoll(&entry, 1, 0);
  if (ready == SOCKET_ERROR) return last_error();
  if (ready == 0) return std::nullopt;
  int n = ::recv(handle_.get(), buffer.data(),
                 static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30)), 0);
  if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
  if (WSAGetLastError() == WSAEWOULDBLOCK) return std::nullopt;
  return last_error();
}

std::expected<void, std::string> LoopbackConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    int n = ::send(handle_.get(), bytes.data(),
                   static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30)), 0);
    if (n == SOCKET_ERROR) return last_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void LoopbackConnection::shutdown_send() {
  if (handle_.valid()) ::shutdown(handle_.get(), SD_SEND);
}

std::expected<LoopbackListener, std::string> LoopbackListener::open(std::uint16_t port,
                                                                    int backlog) {
  auto s = new_socket();
  if (!s) return std::unexpected(s.error());
  LoopbackListener listener(*s);
  // Without this, another program could bind the same port with SO_REUSEADDR and take the
  // browser's callback.
  BOOL exclusive = TRUE;
  if (setsockopt(*s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0)
    return last_error();
  sockaddr_in address = loopback_address(port);
  if (::bind(*s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return last_error();
  if (::listen(*s, backlog) != 0) return last_error();
  return listener;
}

std::expected<std::uint16_t, std::string> LoopbackListener::port() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(handle_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return last_error();
  return ntohs(address.sin_port);
}

std::expected<void, std::string> LoopbackListener::set_nonblocking() {
  return set_nonblocking_flag(handle_.get(), true);
}

std::optional<LoopbackConnection> LoopbackListener::accept() {
  SOCKET s = ::accept(handle_.get(), nullptr, nullptr);
  if (s == INVALID_SOCKET) return std::nullopt;
  LoopbackConnection connection(s);
  // An accepted socket takes the listener's non-blocking mode on Windows; connections start
  // blocking, as on the other systems, and are not inherited either.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (!set_nonblocking_flag(s, false)) return std::nullopt;
  return connection;
}

std::expected<LoopbackConnection, std::string> connect_loopback(std::uint16_t port) {
  auto s = new_socket();
  if (!s) return std::unexpected(s.error());
  LoopbackConnection connection(*s);
  sockaddr_in address = loopback_address(port);
  if (::connect(*s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return last_error();
  return connection;
}

}  // namespace korvalen::platform
