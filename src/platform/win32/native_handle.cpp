// Handles and sockets closed for their owner, each with the function that frees its kind.
#include "platform/native_handle.hpp"

#include <winsock2.h>

#include <type_traits>

#include "platform/win32/text.hpp"

namespace korvalen::platform {

// The public headers name the system's own types without its headers.
static_assert(std::is_same_v<NativeHandle, HANDLE>);
static_assert(std::is_same_v<NativeSocket, SOCKET>);

bool HandleKind::close(Value value) noexcept {
  return CloseHandle(value) != 0;
}

std::string HandleKind::last_error_text() {
  return win32::last_error_text();
}

bool SocketKind::close(Value value) noexcept {
  return ::closesocket(static_cast<SOCKET>(value)) == 0;
}

std::string SocketKind::last_error_text() {
  return win32::error_text(static_cast<DWORD>(WSAGetLastError()));
}

}  // namespace korvalen::platform
