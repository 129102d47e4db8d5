// Shared test fixtures live mostly in headers; this file anchors the library.
#include "tests/support/fake_system.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"
