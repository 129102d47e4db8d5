// The compiled-in configuration of the window shell: identity, the one window, the updater's
// key, the window icon and the page's files.
#pragma once

#include <span>

#include "shell/embedded_file.hpp"
#include "shell/shell.hpp"

namespace korvalen::app {

// The page's files, compiled in (written by cmake/embed.cmake).
std::span<const shell::EmbeddedFile> page_assets();

// Builds the configuration record.
shell::Context generated_context();

// Builds it on a thread of its own with an 8 MiB stack and waits for it; a thread that cannot
// be started ends the process at once ("unable to create thread with 8MiB stack").
shell::Context build_context();

}  // namespace korvalen::app
