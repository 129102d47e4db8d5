// The program's entry and start-up.
#pragma once

#include <string>

namespace korvalen::app {

// Configures the window shell, builds the configuration and the application, and runs the event
// loop; ends the process with the loop's exit code. `site_url` is the tracker's base address: the
// compiled-in one, except in the footprint benchmark, which points it at its own fake tracker.
[[noreturn]] void run(std::string site_url);

}  // namespace korvalen::app
