// The system's text for an error number, in the one shape every message of the platform layer
// shows the user: the system's sentence followed by "(os error N)".
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_error.hpp"

namespace korvalen::platform {

// The system's text for an errno value (strerror with the code), as shown to the user.
std::string errno_text(int code);

// A file past the bound `most` of its reader, with the system's number for a file too large
// (`code`): the text is the client's own, as no system has one for a read.
FileError file_too_large(int code, std::uint64_t most);

}  // namespace korvalen::platform
