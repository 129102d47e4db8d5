// The two libraries with process-wide state, started one way: once, before their first use, by
// whoever uses them first. Neither can work without it, and neither fails to start on a machine
// that runs the client at all, so a failure ends the process with a message. Threads may race to
// be first: the start happens once, and every caller returns only after it.
#pragma once

namespace korvalen::platform {

// libsodium: random bytes, hashes, signatures, secretbox.
void start_sodium();

// libcurl: every HTTP request, the tracker's and the updater's.
void start_curl();

}  // namespace korvalen::platform
