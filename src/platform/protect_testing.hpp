// For the tests only: the system's refusals to open a sealed value, which no test can bring
// about for real (a user's profile not loaded yet at log-on, a profile from another machine).
#pragma once

#include <cstdint>

namespace korvalen::platform::testing {

// The next `times` unprotect calls that reach the system fail as if it had answered `code`: on
// Windows the code CryptUnprotectData leaves for GetLastError, elsewhere the errno of reading the
// key file. A value that is not in the protection's form still fails as such.
void fail_unprotect(std::uint32_t code, int times = 1);

// A refusal that may pass: the protection service not answering yet (RPC_S_SERVER_UNAVAILABLE)
// on Windows, an input/output error reading the key file (EIO) elsewhere.
#if defined(_WIN32)
inline constexpr std::uint32_t kRefusalForNow = 1722;
#else
inline constexpr std::uint32_t kRefusalForNow = 5;
#endif

}  // namespace korvalen::platform::testing
