// Settings that the client hands to its own libraries through the environment (the web engine
// reads several of them only there, in this process and in the helper processes it starts),
// kept away from the programs that the client opens for the user: a browser started by the
// sign-in must not run without its JIT or its GPU because the client's page does. Linux only:
// the GTK window is the one user of these settings.
#pragma once

#include <string>
#include <vector>

namespace korvalen::platform {

// Sets NAME to VALUE unless the user set it already, and remembers that the client set it.
// Call before any other thread of the process runs (the environment is not thread-safe).
void set_for_own_libraries(const char* name, const char* value);

// This process's environment ("NAME=value" entries) without the variables that
// set_for_own_libraries set: the environment for a program started for the user.
std::vector<std::string> environment_for_user_programs();

}  // namespace korvalen::platform
