// Plays the running game for the install test: loads the library named on its command line as
// the game loads its plugins, says "loaded", and keeps it loaded until its standard input closes.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HMODULE library = LoadLibraryW(argv[1]);
  if (library == nullptr) {
    std::printf("error %lu\n", GetLastError());
    return 3;
  }
  std::printf("loaded\n");
  std::fflush(stdout);
  char buffer[16];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  FreeLibrary(library);
  return 0;
}
