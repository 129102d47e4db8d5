// The system's text for an error number, in the one shape every message of the platform layer
// shows the user: the system's sentence followed by "(os error N)".
#pragma once

#include <string>

namespace korvalen::platform {

// The system's text for an errno value (strerror with the code), as shown to the user.
std::string errno_text(int code);

}  // namespace korvalen::platform
