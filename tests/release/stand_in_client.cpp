// Stands in for the client in the installer's tests: a windowless program (the client's
// subsystem, the client's resources) that writes its own path and its arguments, one a line, to
// the file named by KORVALEN_STAND_IN_MARKER, so a test sees that, where and how it was started.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<std::size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t marker[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"KORVALEN_STAND_IN_MARKER", marker, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 3;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 4;
  std::string text = utf8(self) + "\n";
  for (int i = 1; i < count; ++i) text += utf8(arguments[i]) + "\n";
  LocalFree(arguments);
  // Written whole under another name, then moved, so a reader never sees half a file.
  const std::wstring partial = std::wstring(marker) + L".partial";
  FILE* file = _wfopen(partial.c_str(), L"wb");
  if (file == nullptr) return 5;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) return 6;
  return MoveFileExW(partial.c_str(), marker, MOVEFILE_REPLACE_EXISTING) ? 0 : 7;
}
