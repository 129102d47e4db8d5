// What every Windows file of the platform layer shares: the UTF-8 text of the interface turned
// into the UTF-16 of the ...W functions and back, the system's own text for an error code, and
// the path form that lifts the 260-character limit.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/native_handle.hpp"

namespace korvalen::platform::win32 {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

// The system's message for a Win32 or Winsock error code, with the code, as shown to the user
// (the same shape as the POSIX side's "text (os error N)").
std::string error_text(DWORD code);
inline std::string last_error_text() {
  return error_text(GetLastError());
}

// The text for a failure number of the shell's ShellExecute family (0 to 32, given in place of
// an instance); the numbers that mean the same as a system error code read as that code.
std::string shell_error_text(std::intptr_t code);

// An absolute, normalised path with the \\?\ prefix (\\?\UNC\ for a share), so that the ...W
// file functions take paths of any length.
std::wstring long_path(const std::filesystem::path& path);

// The owner of every system handle of the Windows layer: closed when dropped or replaced.
using Handle = OwnedHandle;

}  // namespace korvalen::platform::win32
