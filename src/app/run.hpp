// The program's entry and start-up.
#pragma once

namespace korvalen::app {

// Configures the window shell, builds the configuration and the application, and runs the event
// loop; ends the process with the loop's exit code.
[[noreturn]] void run();

}  // namespace korvalen::app
