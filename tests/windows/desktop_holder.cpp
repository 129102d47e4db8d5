// Opens the Wine desktop before the Windows tests run and holds it open until the Wine server is
// stopped. Wine starts the desktop's process (explorer) for the first program that draws or loads
// an icon, waits up to ten seconds for it, and hands it that program's standard error; the desktop
// then lives until one second after its last user has gone. Among tests run side by side, the
// desktop outlived the test that had started it and kept that test's output open, so the test
// runner waited for it until its time limit. Started first with its streams sent away, this
// program is the desktop's first user: no test starts it or waits for it. Writes the file named on
// its command line once the desktop is there.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  if (GetDesktopWindow() == nullptr) return 1;
  HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  for (;;) Sleep(INFINITE);
}
