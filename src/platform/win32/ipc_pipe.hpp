// The open of ipc_pipe.hpp with its wait for a busy pipe open to the Windows tests.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ipc_pipe.hpp"

namespace korvalen::platform::win32 {

// open_ipc_pipe: a pipe whose instances are all busy is waited for until `limit` has passed and
// opened again; `on_busy`, when given, runs after each busy refusal, before the wait.
std::expected<IpcPipe, std::string> open_pipe_waiting(std::string_view name,
                                                      std::chrono::milliseconds limit,
                                                      const std::function<void()>& on_busy);

}  // namespace korvalen::platform::win32
