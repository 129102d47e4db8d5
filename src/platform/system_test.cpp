// The system's expansion of %NAME% references, one table for both systems: Windows expands with
// its own function, the host by the same rule, so a redirected Documents folder reads alike.
#if defined(_WIN32)
#include <windows.h>

#include "platform/win32/text.hpp"
#else
#include <cstdlib>
#endif

#include <gtest/gtest.h>

#include "platform/system.hpp"

namespace korvalen::platform {
namespace {

void set_variable(const char* name, const char* value) {
#if defined(_WIN32)
  SetEnvironmentVariableW(win32::wide(name).c_str(), win32::wide(value).c_str());
#else
  ::setenv(name, value, 1);
#endif
}

TEST(ExpandEnvironment, VariablesThatAreSetAreExpandedAndOthersKept) {
  set_variable("KORVALEN_EXPAND_DRIVE", "H:");
  set_variable("KORVALEN_EXPAND_HOME", "\\Users\\\xC5\x81ukasz \xE6\x9D\xB1");
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"%KORVALEN_EXPAND_DRIVE%%KORVALEN_EXPAND_HOME%\\Documents",
       "H:\\Users\\\xC5\x81ukasz \xE6\x9D\xB1\\Documents"},
      {"\\\\srv\\home\\%KORVALEN_EXPAND_DRIVE%\\Docs", "\\\\srv\\home\\H:\\Docs"},
      {"%KORVALEN_NOT_SET%\\Docs", "%KORVALEN_NOT_SET%\\Docs"},
      // The closing sign of a name that is not set opens nothing.
      {"%KORVALEN_NOT_SET%KORVALEN_EXPAND_DRIVE%", "%KORVALEN_NOT_SET%KORVALEN_EXPAND_DRIVE%"},
      {"x%KORVALEN_NOT_SET%%KORVALEN_EXPAND_DRIVE%", "x%KORVALEN_NOT_SET%H:"},
      {"a%KORVALEN_EXPAND_DRIVE%b%", "aH:b%"},
      {"%%KORVALEN_EXPAND_DRIVE%", "%%KORVALEN_EXPAND_DRIVE%"},
      {"100%", "100%"},
      {"D:\\Plain", "D:\\Plain"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_system().expand_environment(c.text), std::string(c.expected)) << c.text;
}

}  // namespace
}  // namespace korvalen::platform
