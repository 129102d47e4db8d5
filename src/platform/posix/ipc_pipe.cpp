// Local IPC pipes as Unix stream sockets: non-blocking descriptors driven by poll, so every
// operation keeps to its time limit however the peer behaves.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error_text.hpp"
#include "platform/ipc_pipe.hpp"

namespace korvalen::platform {
namespace {

using Steady = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out.
std::expected<bool, std::string> wait_ready(int fd, short events, Steady::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd entry{fd, events, 0};
    int rc = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    return rc > 0;
  }
}

std::expected<sockaddr_un, std::string> socket_address(const System& system,
                                                       std::string_view name) {
  auto path = (ipc_pipe_folder(system) / std::string(name)).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path))
    return std::unexpected(std::string("pipe path too long: ") + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

std::expected<void, std::string> IpcPipe::write_all(std::string_view bytes,
                                                    std::chrono::milliseconds limit) {
  if (!is_open()) return std::unexpected(std::string("pipe not open"));
  auto deadline = Steady::now() + limit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(handle_.get(), bytes.data() + done, bytes.size() - done,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno_text(errno));
    auto ready = wait_ready(handle_.get(), POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(std::string("write timed out"));
  }
  return {};
}

std::expected<std::string, std::string> IpcPipe::read_exact(std::size_t count,
                                                            std::chrono::milliseconds limit) {
  if (!is_open()) return std::unexpected(std::string("pipe not open"));
  auto deadline = Steady::now() + limit;
  // The text grows with what arrives, so a large `count` costs memory only once the peer has
  // really sent that much.
  std::string out;
  char buffer[65536];
  while (out.size() < count) {
    ssize_t n =
        ::recv(handle_.get(), buffer, std::min(sizeof buffer, count - out.size()), MSG_DONTWAIT);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return std::unexpected(std::string("pipe closed by the peer"));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno_text(errno));
    auto ready = wait_ready(handle_.get(), POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(std::string("read timed out"));
  }
  return out;
}

std::expected<std::string, std::string> IpcPipe::read_some(std::chrono::milliseconds limit) {
  if (!is_open()) return std::unexpected(std::string("pipe not open"));
  auto ready = wait_ready(handle_.get(), POLLIN, Steady::now() + limit);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return std::string();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(handle_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n == 0) return std::unexpected(std::string("pipe closed by the peer"));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::string();
    return std::unexpected(errno_text(errno));
  }
}

std::filesystem::path ipc_pipe_folder(const System& system) {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    auto value = system.env(name);
    if (!value || value->empty()) continue;
    std::error_code error;
    if (std::filesystem::is_directory(*value, error)) return std::filesystem::path(*value);
  }
  return "/tmp";
}

std::expected<IpcPipe, std::string> open_ipc_pipe(const System& system, std::string_view name,
                                                  std::chrono::milliseconds) {
  auto address = socket_address(system, name);
  if (!address) return std::unexpected(address.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  IpcPipe pipe(fd);
  // A Unix socket connects at once or not at all; a full backlog (EAGAIN) counts as not open.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
    return std::unexpected(errno_text(errno));
  return pipe;
}

void IpcListener::close() {
  if (!handle_.valid()) return;
  handle_.reset();
  ::unlink(path_.c_str());
}

std::expected<IpcPipe, std::string> IpcListener::accept(std::chrono::milliseconds limit) {
  auto ready = wait_ready(handle_.get(), POLLIN, Steady::now() + limit);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return IpcPipe();
  int fd = ::accept4(handle_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return IpcPipe();
    return std::unexpected(errno_text(errno));
  }
  return IpcPipe(fd);
}

std::expected<IpcListener, std::string> listen_ipc_pipe(const System& system,
                                                        std::string_view name) {
  auto address = socket_address(system, name);
  if (!address) return std::unexpected(address.error());
  OwnedHandle listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listening.valid()) return std::unexpected(errno_text(errno));
  if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) !=
          0 ||
      ::listen(listening.get(), 8) != 0)
    return std::unexpected(errno_text(errno));
  IpcListener listener;
  listener.handle_ = std::move(listening);
  listener.path_ = address->sun_path;
  return listener;
}

std::uint32_t own_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace korvalen::platform
