// Stands in for an update's setup program: writes the arguments part of its own command line,
// exactly as the system handed it over, as UTF-8 to the file named by KORVALEN_SETUP_RECORD, and
// the folder it was started in to that name followed by ".folder" (written first: the record's
// line tells that both are there).
#include <windows.h>

#include <string>

#include "platform/files.hpp"
#include "platform/win32/text.hpp"

int wmain() {
  std::wstring line = GetCommandLineW();
  // The program part ends at its closing quote, or at the first space when it is unquoted.
  std::size_t end = line.starts_with(L"\"") ? line.find(L'"', 1) + 1 : line.find(L' ');
  if (end == std::wstring::npos || end > line.size()) end = line.size();
  std::size_t start = line.find_first_not_of(L' ', end);
  std::wstring rest = start == std::wstring::npos ? L"" : line.substr(start);
  wchar_t record[32768];
  DWORD n = GetEnvironmentVariableW(L"KORVALEN_SETUP_RECORD", record, 32768);
  if (n == 0 || n >= 32768) return 2;
  auto path = std::filesystem::path(std::wstring(record, n));
  wchar_t folder[32768];
  DWORD length = GetCurrentDirectoryW(32768, folder);
  if (length == 0 || length >= 32768) return 4;
  auto folder_record = path;
  folder_record += L".folder";
  if (!korvalen::platform::write_file(
          folder_record, korvalen::platform::win32::utf8(std::wstring(folder, length))))
    return 3;
  auto written = korvalen::platform::write_file(path, korvalen::platform::win32::utf8(rest));
  return written ? 0 : 3;
}
