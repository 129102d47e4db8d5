// The local IPC pipe through which the client talks to another desktop program on the same
// machine (the Discord client's rich-presence pipes "discord-ipc-N"). On Windows the name is the
// named pipe \\?\pipe\NAME; here it is the Unix socket NAME in the first of $XDG_RUNTIME_DIR,
// $TMPDIR, $TMP, $TEMP and /tmp that exists, where desktop programs put their sockets. Every
// read and write has a time limit, so a peer that accepts and then stops reading or answering
// never holds the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/native_handle.hpp"
#include "platform/system.hpp"

namespace korvalen::platform {

// One open end of a local pipe; move-only, closed when destroyed. One thread uses it at a time
// (the presence thread owns its own): nothing guards the handle, and a close while another
// thread waits in a read would pull the handle from under that read.
class IpcPipe {
 public:
  IpcPipe() = default;
  explicit IpcPipe(NativeHandle handle) : handle_(handle) {}

  bool is_open() const { return handle_.valid(); }
  void close() { handle_.reset(); }

  // Writes every byte, or fails once `limit` has passed as a whole without all being written.
  std::expected<void, std::string> write_all(std::string_view bytes,
                                             std::chrono::milliseconds limit);
  // Reads exactly `count` bytes within `limit`; the peer closing first is an error.
  std::expected<std::string, std::string> read_exact(std::size_t count,
                                                     std::chrono::milliseconds limit);
  // Reads what is there, waiting at most `limit`: an empty text means nothing came in time; an
  // error means the peer closed the pipe or it broke.
  std::expected<std::string, std::string> read_some(std::chrono::milliseconds limit);

 private:
  OwnedHandle handle_;
};

// The folder that holds the pipes on this host (unused on Windows): the first existing folder of
// the variables above as `system` reports them, else /tmp.
std::filesystem::path ipc_pipe_folder(const System& system);

// Opens the existing pipe `name` for reading and writing; the error is the system's text. A
// Windows pipe whose every instance is taken by other peers ("all pipe instances are busy") is
// waited for, up to `busy_limit` in all, and opened once an instance is free: the program is
// there, only busy. A Unix socket has no such state: it connects at once or not at all.
std::expected<IpcPipe, std::string> open_ipc_pipe(
    const System& system, std::string_view name,
    std::chrono::milliseconds busy_limit = std::chrono::milliseconds(0));

// The serving end, for test fixtures that play the other program; like the pipes it hands out,
// used by one thread at a time.
class IpcListener {
 public:
  IpcListener() = default;
  IpcListener(IpcListener&&) noexcept = default;
  IpcListener& operator=(IpcListener&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::move(other.handle_);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  ~IpcListener() { close(); }

  // Waits at most `limit` for the next peer; an IpcPipe that is not open means none came.
  std::expected<IpcPipe, std::string> accept(std::chrono::milliseconds limit);

 private:
  friend std::expected<IpcListener, std::string> listen_ipc_pipe(const System&, std::string_view);
  // Stops listening: on POSIX the socket's name goes with it, so the next listener can bind it.
  void close();

  OwnedHandle handle_;
  std::filesystem::path path_;
};

std::expected<IpcListener, std::string> listen_ipc_pipe(const System& system,
                                                        std::string_view name);

// This process's identifier, which a peer on a local pipe may be told.
std::uint32_t own_process_id();

}  // namespace korvalen::platform
