// What background threads and commands receive besides the shared state: the operating-system
// services, the clock, and the tracker server's base address (the compiled-in SITE_URL in the
// program, a loopback address of a fake server in tests).
#pragma once

#include <string>

#include "platform/system.hpp"

namespace korvalen {

struct Services {
  platform::System* system = nullptr;
  platform::Clock* clock = nullptr;
  std::string site_url;
};

}  // namespace korvalen
