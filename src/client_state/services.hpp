// What background threads and commands receive besides the shared state: the operating-system
// services, the clock, the tracker server's base address (the compiled-in SITE_URL in the
// program, a loopback address of a fake server in tests) and the shell's exit clean-up.
#pragma once

#include <functional>
#include <string>

#include "platform/system.hpp"

namespace korvalen {

struct Services {
  platform::System* system = nullptr;
  platform::Clock* clock = nullptr;
  std::string site_url;
  // The window shell's exit clean-up, for the steps that end the process outside the event loop
  // (an update's install); none where no shell runs.
  std::function<void()> exit_cleanup;
};

}  // namespace korvalen
