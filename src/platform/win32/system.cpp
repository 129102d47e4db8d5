// The real Windows services: environment, the current user's registry, the user's folders, the
// link opener, the update installer launch and the process's end and restart, all through the ...W
// functions.
#include "platform/system.hpp"

// windows.h first: the shell and COM headers build on its types.
#include "platform/win32/text.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace korvalen::platform {
namespace {

using win32::utf8;
using win32::wide;

// The shell may hand the work to shell extensions, which want COM on the calling thread.
class ComForThisCall {
 public:
  ComForThisCall()
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComForThisCall() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

}  // namespace

namespace win32 {

// The shell's own failure numbers from 26 on mean something else than the system error codes of
// the same value (32 is not a sharing violation here, 28 not a printer out of paper); the ones
// below share their meaning with the system's codes.
std::string shell_error_text(std::intptr_t code) {
  const char* text = nullptr;
  switch (code) {
    case 0:
      return error_text(ERROR_OUTOFMEMORY);
    case SE_ERR_SHARE:
      text = "Le fichier est en cours d'utilisation par un autre programme";
      break;
    case SE_ERR_ASSOCINCOMPLETE:
      text = "L'association de ce type de fichier est incomplète";
      break;
    case SE_ERR_DDETIMEOUT:
      text = "Le programme n'a pas répondu à temps";
      break;
    case SE_ERR_DDEFAIL:
      text = "L'échange avec le programme a échoué";
      break;
    case SE_ERR_DDEBUSY:
      text = "Le programme est occupé par un autre échange";
      break;
    case SE_ERR_NOASSOC:
      return error_text(ERROR_NO_ASSOCIATION);
    case SE_ERR_DLLNOTFOUND:
      text = "Une bibliothèque nécessaire au programme est introuvable";
      break;
    default:
      return error_text(static_cast<DWORD>(code));
  }
  return std::string(text) + " (shell error " + std::to_string(code) + ")";
}

}  // namespace win32

namespace {

// Started through the shell's "open" verb. The call returns only once the shell has started the
// program (NOASYNC): the client may end its process right after, which would otherwise cut off
// a launch still under way on the shell's own thread. A failure comes back as its text, never as
// a dialog of the shell (FLAG_NO_UI). `folder` is the program's current folder.
std::expected<void, std::string> shell_open(const std::wstring& file, const std::wstring* params,
                                            const std::wstring* folder) {
  ComForThisCall com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = params ? params->c_str() : nullptr;
  info.lpDirectory = folder ? folder->c_str() : nullptr;
  info.nShow = SW_SHOWNORMAL;
  SetLastError(ERROR_SUCCESS);
  if (ShellExecuteExW(&info)) return {};
  DWORD code = GetLastError();
  if (code != ERROR_SUCCESS) return std::unexpected(win32::error_text(code));
  // Some failures leave only the shell's own number.
  return std::unexpected(win32::shell_error_text(reinterpret_cast<INT_PTR>(info.hInstApp)));
}

class WindowsSystem final : public System {
 public:
  std::optional<std::string> env(const std::string& name) const override {
    std::wstring key = wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      DWORD n =
          GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < value.size()) {
        value.resize(n);
        return utf8(value);
      }
      value.assign(n, L'\0');  // n counts the terminating zero when the buffer was too small
    }
  }

  // String types only; a REG_EXPAND_SZ comes back as written, with its %VARIABLES% unexpanded,
  // because the caller applies its own rule to them.
  std::optional<std::string> registry_string(const std::string& key,
                                             const std::string& value) const override {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, KEY_QUERY_VALUE, &handle) !=
        ERROR_SUCCESS)
      return std::nullopt;
    std::wstring name = wide(value);
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    std::wstring text;
    LSTATUS status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < 8 && status == ERROR_MORE_DATA; ++attempt) {
      DWORD bytes = 0;
      status = RegGetValueW(handle, nullptr, name.c_str(), flags, nullptr, nullptr, &bytes);
      if (status != ERROR_SUCCESS) break;
      text.assign(bytes / sizeof(wchar_t) + 1, L'\0');
      bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      // The value may grow between the two calls; then the size is asked again.
      status = RegGetValueW(handle, nullptr, name.c_str(), flags, nullptr, text.data(), &bytes);
      if (status == ERROR_SUCCESS) text.resize(bytes / sizeof(wchar_t));
    }
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The text ends at its first zero, as Windows itself reads a string value: what a program
    // stored after one is not part of the name.
    if (auto end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
    return utf8(text);
  }

  std::optional<std::string> expand_environment(const std::string& text) const override {
    std::wstring in = wide(text);
    std::wstring out(std::max<std::size_t>(in.size() + 1, 256), L'\0');
    // The environment may grow between two calls; then the size is asked again.
    for (int attempt = 0; attempt < 8; ++attempt) {
      DWORD n = ExpandEnvironmentStringsW(in.c_str(), out.data(), static_cast<DWORD>(out.size()));
      if (n == 0) return std::nullopt;
      if (n <= out.size()) {
        out.resize(n - 1);  // n counts the terminating zero
        return utf8(out);
      }
      out.assign(n, L'\0');
    }
    return std::nullopt;
  }

  std::optional<std::filesystem::path> user_profile_dir() const override {
    std::wstring name = L"USERPROFILE";
    DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
    if (n == 0 || n >= value.size()) return std::nullopt;
    value.resize(n);
    return std::filesystem::path(value);
  }

  std::expected<std::filesystem::path, std::string> roaming_app_data_dir() const override {
    PWSTR folder = nullptr;
    HRESULT result =
        SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    if (FAILED(result)) {
      if (folder) CoTaskMemFree(folder);
      return std::unexpected(win32::error_text(static_cast<DWORD>(result)));
    }
    std::filesystem::path path(folder);
    CoTaskMemFree(folder);
    return path;
  }

  std::expected<void, std::string> open_url(const std::string& url) override {
    return shell_open(wide(url), nullptr, nullptr);
  }

  std::expected<std::filesystem::path, std::string> system_folder() const override {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
      UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
      if (n == 0) return std::unexpected(win32::last_error_text());
      if (n < folder.size()) {
        folder.resize(n);
        return std::filesystem::path(folder);
      }
      folder.assign(n, L'\0');  // n counts the terminating zero when the buffer was too small
    }
  }

  bool can_launch_installers() const override { return true; }

  // The arguments arrive as the update code built them, quoting included, and are joined with
  // single spaces into the one parameter text of the shell. The process ends only once the shell
  // has started the installer: a refusal returns with the system's text and the client goes on.
  // The installer runs in its own folder: one started in the client's current folder (often the
  // installed client's own) would hold the very folder it is to replace.
  std::expected<void, std::string> launch_installer(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) override {
    std::string joined;
    for (const auto& arg : args) {
      if (!joined.empty()) joined += ' ';
      joined += arg;
    }
    std::wstring params = wide(joined);
    std::wstring folder = program.parent_path().wstring();
    return shell_open(program.wstring(), &params, folder.empty() ? nullptr : &folder);
  }

  void end_process(int code) override {
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
  }

  // The same executable with the same command line, which names the program first as Windows
  // expects. The new process is started before this one ends, so the client is never gone.
  std::expected<void, std::string> restart_client() override {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
      if (n == 0) return std::unexpected(win32::last_error_text());
      if (n < program.size()) {
        program.resize(n);
        break;
      }
      program.resize(program.size() * 2);  // the name was cut off
    }
    std::wstring command_line = GetCommandLineW();  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
      return std::unexpected(win32::last_error_text());
    // Nothing waits for the new process. Its handles are let go here, since no destructor runs
    // once this process ends.
    win32::Handle thread(process.hThread);
    win32::Handle child(process.hProcess);
    thread.reset();
    child.reset();
    end_process(0);
    return {};
  }
};

}  // namespace

System& default_system() {
  static WindowsSystem system;
  return system;
}

}  // namespace korvalen::platform
