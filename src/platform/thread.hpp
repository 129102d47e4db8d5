// Threads that need more than the standard library offers: a thread with a chosen stack size and
// name whose result the caller waits for (the start-up builds its configuration on one).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace korvalen::platform {

// Starts one thread named `name` (at most 15 characters are kept) with a stack of `stack_bytes`,
// runs `body` on it and waits for it to end. The error is the system's text when the thread
// cannot be started; `body` has then not run.
std::expected<void, std::string> run_on_sized_thread(const std::string& name,
                                                     std::size_t stack_bytes,
                                                     std::function<void()> body);

}  // namespace korvalen::platform
