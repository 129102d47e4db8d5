// Plays the client at the end of an update: launches the installer named on its command line
// with the remaining arguments through the platform layer, then ends through the layer with
// code 0 as the client does. When the launch fails, this program says why and ends with code 3.
// With "--restart RECORD ..." it restarts itself through the layer instead; the restarted
// process, told apart by an inherited environment variable, writes its command line as UTF-8 to
// RECORD and ends with code 0. A restart that fails says why and ends with code 5.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/win32/text.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  auto& system = korvalen::platform::default_system();
  if (std::wstring(argv[1]) == L"--restart" && argc >= 3) {
    if (GetEnvironmentVariableW(L"KORVALEN_RESTARTED", nullptr, 0) > 0) {
      auto written = korvalen::platform::write_file(
          argv[2], korvalen::platform::win32::utf8(GetCommandLineW()));
      return written ? 0 : 6;
    }
    SetEnvironmentVariableW(L"KORVALEN_RESTARTED", L"1");
    auto restarted = system.restart_client();
    std::printf("restart failed: %s\n", restarted ? "returned" : restarted.error().c_str());
    return 5;
  }
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.push_back(korvalen::platform::win32::utf8(argv[i]));
  auto launched = system.launch_installer(argv[1], args);
  if (!launched) {
    std::printf("launch failed: %s\n", launched.error().c_str());
    return 3;
  }
  system.end_process(0);
  std::printf("the end returned\n");
  return 4;
}
