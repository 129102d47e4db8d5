// The errno text, the same on every system: the C library names the value on each of them; and
// the error of a file past its reader's bound.
#include "platform/error_text.hpp"

#include <cstring>

namespace korvalen::platform {

std::string errno_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

FileError file_too_large(int code, std::uint64_t most) {
  return {.code = code,
          .text = "fichier trop volumineux (plus de " + std::to_string(most) + " octets)",
          .too_large = true};
}

}  // namespace korvalen::platform
