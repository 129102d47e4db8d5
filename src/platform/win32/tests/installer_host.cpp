// Plays the client at the end of an update: launches the installer named on its command line
// with the remaining arguments through the platform layer. The layer ends this process with
// code 0 once the installer started; when it returns, the launch failed and this program says
// why and ends with code 3.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.hpp"
#include "platform/win32/text.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.push_back(korvalen::platform::win32::utf8(argv[i]));
  auto launched = korvalen::platform::default_system().launch_installer(argv[1], args);
  std::printf("launch failed: %s\n", launched ? "returned" : launched.error().c_str());
  return 3;
}
