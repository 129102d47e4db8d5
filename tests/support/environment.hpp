// Changes to the test process's own environment, as libraries read it with getenv (curl's proxy
// settings, say). The C runtimes differ: POSIX has setenv, the Windows runtime _putenv_s.
#pragma once

#include <cstdlib>

namespace korvalen::test_support {

inline void set_environment(const char* name, const char* value) {
#if defined(_WIN32)
  ::_putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

inline void unset_environment(const char* name) {
#if defined(_WIN32)
  ::_putenv_s(name, "");  // an empty value removes the variable there
#else
  ::unsetenv(name);
#endif
}

}  // namespace korvalen::test_support
