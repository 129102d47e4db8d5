// The errno text, the same on every system: the C library names the value on each of them.
#include "platform/error_text.hpp"

#include <cstring>

namespace korvalen::platform {

std::string errno_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace korvalen::platform
