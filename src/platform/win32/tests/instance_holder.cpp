// Plays the running client for the single-instance tests: takes the guard named on its command
// line, opens a minimised window of the given class (none for "-": a client stuck before its
// window), reports "ready" and holds both until its standard input closes.
//   instance_holder NAME WINDOW-CLASS
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/single_instance.hpp"
#include "platform/win32/text.hpp"

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  using korvalen::platform::win32::utf8;
  auto guard = korvalen::platform::claim_single_instance(utf8(argv[1]), {});
  if (!guard || !*guard) {
    std::printf("not first: %s\n", guard ? "another holds the guard" : guard.error().c_str());
    return 3;
  }
  if (std::wstring(argv[2]) != L"-") {
    WNDCLASSW type{};
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = argv[2];
    HWND window =
        RegisterClassW(&type) != 0
            ? CreateWindowExW(0, argv[2], L"Korvalen Varozur", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 480, 860, nullptr, nullptr, type.hInstance, nullptr)
            : nullptr;
    if (window == nullptr) {
      std::printf("no window: %s\n", korvalen::platform::win32::last_error_text().c_str());
      return 4;
    }
    ShowWindow(window, SW_SHOWMINIMIZED);
  }
  std::printf("ready\n");
  std::fflush(stdout);

  const DWORD main_thread = GetCurrentThreadId();
  std::thread([main_thread] {
    char buffer[16];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    }
    PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  }).detach();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
