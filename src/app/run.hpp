// The program's entry and start-up.
#pragma once

namespace korvalen::app {

// Configures the window shell, builds the configuration and the application, and runs the event
// loop; ends the process with the loop's exit code.
[[noreturn]] void run();

// The program's main function: reads no argument and calls run.
[[noreturn]] void app_main();

}  // namespace korvalen::app
