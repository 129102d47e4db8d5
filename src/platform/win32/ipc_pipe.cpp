// Local IPC pipes as Windows named pipes (\\?\pipe\NAME), opened for overlapped I/O: every read,
// write and wait for a peer is one overlapped operation waited on with what is left of its time
// limit and cancelled when the limit passes, so a peer that stops reading or answering never
// holds the calling thread.
#include "platform/ipc_pipe.hpp"

#include <algorithm>
#include <utility>

#include "platform/win32/ipc_pipe.hpp"
#include "platform/win32/text.hpp"

namespace korvalen::platform {
namespace {

using Steady = std::chrono::steady_clock;

std::wstring pipe_path(std::string_view name) {
  return L"\\\\?\\pipe\\" + win32::wide(name);
}

DWORD millis_left(Steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
  return left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
}

bool peer_gone(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA;
}

// The outcome of one overlapped operation: bytes moved, or none because the limit passed first.
struct Outcome {
  bool timed_out = false;
  DWORD bytes = 0;
};

// Runs `start` (a ReadFile, WriteFile or ConnectNamedPipe on `handle` with the given
// OVERLAPPED) and waits for it until `deadline`. A late operation is cancelled, and its end
// is awaited, so the buffer is never written after the call returned; when it completed anyway
// in the meantime, its bytes count.
template <typename Start>
std::expected<Outcome, DWORD> overlapped(HANDLE handle, Steady::time_point deadline, Start start) {
  win32::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return std::unexpected(GetLastError());
  OVERLAPPED operation{};
  operation.hEvent = event.get();
  if (!start(&operation)) {
    DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING) return std::unexpected(code);
    if (WaitForSingleObject(event.get(), millis_left(deadline)) != WAIT_OBJECT_0) {
      CancelIoEx(handle, &operation);
      DWORD bytes = 0;
      if (GetOverlappedResult(handle, &operation, &bytes, TRUE)) return Outcome{false, bytes};
      code = GetLastError();
      if (code == ERROR_OPERATION_ABORTED) return Outcome{true, 0};
      return std::unexpected(code);
    }
  }
  DWORD bytes = 0;
  if (!GetOverlappedResult(handle, &operation, &bytes, TRUE))
    return std::unexpected(GetLastError());
  return Outcome{false, bytes};
}

std::string pipe_error(DWORD code) {
  if (peer_gone(code)) return "pipe closed by the peer";
  return win32::error_text(code);
}

// Reads once into `buffer`: what arrived before the deadline, nothing when nothing did.
std::expected<Outcome, std::string> read_once(HANDLE pipe, char* buffer, DWORD size,
                                              Steady::time_point deadline) {
  auto outcome = overlapped(pipe, deadline, [&](OVERLAPPED* operation) {
    return ReadFile(pipe, buffer, size, nullptr, operation);
  });
  if (!outcome) {
    // A message longer than the buffer on a message-mode pipe still delivered the buffer.
    if (outcome.error() == ERROR_MORE_DATA) return Outcome{false, size};
    return std::unexpected(pipe_error(outcome.error()));
  }
  // A zero-byte read that was not a time-out is the peer's end of file.
  if (!outcome->timed_out && outcome->bytes == 0 && size > 0)
    return std::unexpected(std::string("pipe closed by the peer"));
  return *outcome;
}

win32::Handle new_instance(const std::wstring& path, bool first) {
  DWORD mode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return win32::Handle(
      CreateNamedPipeW(path.c_str(), mode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr));
}

}  // namespace

std::expected<void, std::string> IpcPipe::write_all(std::string_view bytes,
                                                    std::chrono::milliseconds limit) {
  if (!is_open()) return std::unexpected(std::string("pipe not open"));
  auto deadline = Steady::now() + limit;
  HANDLE pipe = handle_.get();
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    auto outcome = overlapped(pipe, deadline, [&](OVERLAPPED* operation) {
      return WriteFile(pipe, bytes.data(), chunk, nullptr, operation);
    });
    if (!outcome) return std::unexpected(pipe_error(outcome.error()));
    bytes.remove_prefix(outcome->bytes);
    if (outcome->timed_out || (!bytes.empty() && millis_left(deadline) == 0))
      return std::unexpected(std::string("write timed out"));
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
    DWORD size = static_cast<DWORD>(std::min(sizeof buffer, count - out.size()));
    auto outcome = read_once(handle_.get(), buffer, size, deadline);
    if (!outcome) return std::unexpected(outcome.error());
    out.append(buffer, outcome->bytes);
    if (out.size() < count && (outcome->timed_out || millis_left(deadline) == 0))
      return std::unexpected(std::string("read timed out"));
  }
  return out;
}

std::expected<std::string, std::string> IpcPipe::read_some(std::chrono::milliseconds limit) {
  if (!is_open()) return std::unexpected(std::string("pipe not open"));
  char buffer[4096];
  auto outcome = read_once(handle_.get(), buffer, sizeof buffer, Steady::now() + limit);
  if (!outcome) return std::unexpected(outcome.error());
  return std::string(buffer, outcome->bytes);
}

std::filesystem::path ipc_pipe_folder(const System&) {
  return std::filesystem::path(L"\\\\?\\pipe");
}

namespace win32 {

std::expected<IpcPipe, std::string> open_pipe_waiting(std::string_view name,
                                                      std::chrono::milliseconds limit,
                                                      const std::function<void()>& on_busy) {
  const std::wstring path = pipe_path(name);
  // The wait takes the name in its \\.\pipe\ form.
  const std::wstring wait_path = L"\\\\.\\pipe\\" + wide(name);
  const auto deadline = Steady::now() + limit;
  for (;;) {
    // Security-identification level only: the program on the other end may learn who we are,
    // but never act as this user.
    HANDLE pipe = CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return IpcPipe(pipe);
    DWORD code = GetLastError();
    DWORD left = millis_left(deadline);
    if (code != ERROR_PIPE_BUSY || left == 0) return std::unexpected(error_text(code));
    if (on_busy) on_busy();
    // Returns once an instance is free, or the time is up; another peer may still take the free
    // instance first, so the open is tried again either way.
    if (!WaitNamedPipeW(wait_path.c_str(), left)) Sleep(10);
  }
}

}  // namespace win32

std::expected<IpcPipe, std::string> open_ipc_pipe(const System&, std::string_view name,
                                                  std::chrono::milliseconds busy_limit) {
  return win32::open_pipe_waiting(name, busy_limit, {});
}

void IpcListener::close() {
  handle_.reset();
}

// The listener always holds one instance waiting for a peer; a connected instance is handed
// out and a fresh one takes its place.
std::expected<IpcPipe, std::string> IpcListener::accept(std::chrono::milliseconds limit) {
  if (!handle_.valid()) return std::unexpected(std::string("pipe not open"));
  HANDLE waiting = handle_.get();
  auto outcome = overlapped(waiting, Steady::now() + limit, [&](OVERLAPPED* operation) {
    return ConnectNamedPipe(waiting, operation);
  });
  // A peer that came and went before the wait began used the instance up; a fresh one takes
  // its place (made first, so the name never disappears), and no peer is there.
  if (!outcome && outcome.error() == ERROR_NO_DATA) {
    win32::Handle next = new_instance(path_.wstring(), false);
    if (!next.valid()) return std::unexpected(win32::last_error_text());
    handle_ = std::move(next);
    return IpcPipe();
  }
  // A peer that came before the wait began is already connected.
  if (!outcome && outcome.error() != ERROR_PIPE_CONNECTED)
    return std::unexpected(win32::error_text(outcome.error()));
  if (outcome && outcome->timed_out) return IpcPipe();
  win32::Handle next = new_instance(path_.wstring(), false);
  if (!next.valid()) return std::unexpected(win32::last_error_text());
  // The connected instance goes to the caller as the fresh one takes its place.
  IpcPipe connected(handle_.release());
  handle_ = std::move(next);
  return connected;
}

std::expected<IpcListener, std::string> listen_ipc_pipe(const System&, std::string_view name) {
  std::wstring path = L"\\\\.\\pipe\\" + win32::wide(name);
  // The first instance claims the name: a second server on the same name is refused, as a
  // second bind of a Unix socket is.
  win32::Handle first = new_instance(path, true);
  if (!first.valid()) return std::unexpected(win32::last_error_text());
  IpcListener listener;
  listener.handle_ = std::move(first);
  listener.path_ = path;
  return listener;
}

std::uint32_t own_process_id() {
  return static_cast<std::uint32_t>(GetCurrentProcessId());
}

}  // namespace korvalen::platform
