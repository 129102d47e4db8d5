// Descriptors closed for their owner. A close interrupted by a signal is not tried again: Linux
// has released the descriptor already, and a second close could hit another thread's new one.
#include "platform/native_handle.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/error_text.hpp"

namespace korvalen::platform {

bool HandleKind::close(Value value) noexcept {
  return ::close(value) == 0 || errno == EINTR;
}

std::string HandleKind::last_error_text() {
  return errno_text(errno);
}

bool SocketKind::close(Value value) noexcept {
  return HandleKind::close(value);
}

std::string SocketKind::last_error_text() {
  return HandleKind::last_error_text();
}

}  // namespace korvalen::platform
