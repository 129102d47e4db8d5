// Plays the game plugin for the shared-memory test: creates the file mapping named on its
// command line with the given size, writes a known pattern, reports "ready" and holds the
// mapping until its standard input closes.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/shared_memory.hpp"
#include "platform/win32/text.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  std::string name = korvalen::platform::win32::utf8(argv[1]);
  std::size_t size = std::wcstoul(argv[2], nullptr, 10);
  auto memory = korvalen::platform::SharedMemory::create(name, size);
  if (!memory) {
    std::printf("error %s\n", memory.error().c_str());
    return 3;
  }
  auto bytes = memory->bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[16];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  return 0;
}
