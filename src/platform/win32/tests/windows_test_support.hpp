// What the Windows platform tests share: a fresh temporary folder, the helper programs beside
// the test program, and starting one of them with its standard streams held by the test.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/win32/text.hpp"

namespace korvalen::platform::win32::test_support {

class TempFolder {
 public:
  TempFolder() {
    static int counter = 0;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("korvalen-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(++counter) + "-" + std::to_string(GetTickCount64()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A program built beside this test program.
inline std::filesystem::path beside_tests(const std::wstring& name) {
  wchar_t own[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(own, n)).parent_path() / name;
}

// A started program whose standard input and output are pipes held here. Dropping it closes
// its input and waits for its end.
class Child {
 public:
  explicit Child(const std::wstring& command_line) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read = nullptr, out_write = nullptr;
    CreatePipe(&in_read, &in_write_, &inherit, 0);
    CreatePipe(&out_read_, &out_write, &inherit, 0);
    SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = out_write;
    std::wstring line = command_line;
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &info_);
    CloseHandle(in_read);
    CloseHandle(out_write);
  }
  ~Child() {
    close_input();
    if (started_) {
      WaitForSingleObject(info_.hProcess, 30000);
      CloseHandle(info_.hProcess);
      CloseHandle(info_.hThread);
    }
    CloseHandle(out_read_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  // One line of its output (without the line end); empty at its end.
  std::string read_line() {
    std::string line;
    char c;
    DWORD n = 0;
    while (ReadFile(out_read_, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  void close_input() {
    if (in_write_ != nullptr) CloseHandle(in_write_);
    in_write_ = nullptr;
  }
  // Its exit code once it ended within `limit`; STILL_ACTIVE when it did not.
  DWORD wait(std::chrono::milliseconds limit) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0)
      GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  HANDLE in_write_ = nullptr;
  HANDLE out_read_ = nullptr;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

inline std::wstring quoted(const std::filesystem::path& path) {
  return L"\"" + path.wstring() + L"\"";
}

// One argument as the C runtime's command-line parser reads it back unchanged: quoted, with
// quotes escaped and the backslashes before them doubled.
inline std::wstring argument(const std::wstring& text) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace korvalen::platform::win32::test_support
