// The real korvalen.exe started as a player starts it on a Windows without the WebView2 runtime
// (Wine has none), and again from a folder without WebView2Loader.dll: a message box tells the
// player in French what is missing, the run-failure text is on standard error, the process ends
// with a code that is not 0, and it has written neither its state file nor any web data. And
// started while another client holds the single-instance guard without ever showing a window:
// it says so in French rather than ending in silence.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/win32/local_app_data.hpp"
#include "platform/win32/tests/windows_test_support.hpp"
#include "platform/win32/text.hpp"

// After windows.h (from text.hpp), which it needs.
#include <shlobj.h>

namespace korvalen::shell::webview2 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIdentifier = "ro.vovuvizedarizod.ivozuz";

fs::path beside_this_program(const wchar_t* name) {
  wchar_t own[4 * MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, own, 4 * MAX_PATH);
  return fs::path(std::wstring(own, n)).parent_path() / name;
}

fs::path roaming_app_data() {
  PWSTR folder = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder)))
    return {};
  fs::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

struct Box {
  std::wstring title;
  std::wstring text;
};

struct Search {
  DWORD process;
  HWND found = nullptr;
};

BOOL CALLBACK find_box(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  wchar_t kind[16]{};
  GetClassNameW(hwnd, kind, 16);
  if (owner == search->process && std::wstring(kind) == L"#32770" && IsWindowVisible(hwnd)) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// korvalen.exe run from `folder` with its standard error in a file; the message box it shows is
// read and closed as a player would close it.
struct ClientRun {
  bool started = false;
  DWORD start_error = 0;  // why it did not start
  std::optional<Box> box;
  DWORD exit_code = STILL_ACTIVE;
  std::string standard_error;
};

ClientRun run_client(const fs::path& folder) {
  ClientRun run;
  const fs::path error_file = folder / "stderr.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE error = CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (error == INVALID_HANDLE_VALUE) {
    run.start_error = GetLastError();
    return run;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = error;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const fs::path program = folder / "korvalen.exe";
  std::wstring command = L"\"" + program.wstring() + L"\"";
  run.started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.c_str(), &startup, &process) != 0;
  if (!run.started) run.start_error = GetLastError();
  CloseHandle(error);
  if (!run.started) return run;

  const auto bound = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < bound) {
    Search search{process.dwProcessId};
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      wchar_t title[256]{};
      wchar_t text[2048]{};
      GetWindowTextW(search.found, title, 256);
      GetDlgItemTextW(search.found, 0xFFFF, text, 2048);
      run.box = Box{title, text};
      PostMessageW(search.found, WM_COMMAND, IDOK, 0);
      break;
    }
    if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
  }
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 10000);
  }
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::ifstream in(error_file, std::ios::binary);
  run.standard_error.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

TEST(MissingRuntime, TheClientTellsThePlayerAndEndsWithoutWritingAnything) {
  const auto local = platform::win32::local_app_data_dir();
  ASSERT_TRUE(local.has_value());
  const fs::path roaming = roaming_app_data();
  ASSERT_FALSE(roaming.empty());

  struct Case {
    const char* name;
    bool with_loader;
    const wchar_t* says;  // in the box
    const char* cause;    // on standard error, after the run-failure text
  };
  for (const Case& c : {
           Case{"without the runtime", true,
                L"le runtime WebView2 de Microsoft Edge, qui affiche sa fenêtre, est absent",
                "the WebView2 runtime cannot be started: "},
           Case{"without the loader", false, L"le fichier WebView2Loader.dll manque",
                "WebView2Loader.dll cannot be loaded from the program's folder: "},
       }) {
    SCOPED_TRACE(c.name);
    // A folder of each case's own: on a loaded machine Wine may not yet have let go of what the
    // case before it ran, and such files cannot be removed or opened again for writing.
    const fs::path folder = fs::temp_directory_path() /
                            ("korvalen-missing-runtime-" + std::to_string(GetCurrentProcessId()) +
                             (c.with_loader ? "-runtime" : "-loader"));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    fs::copy_file(beside_this_program(L"korvalen.exe"), folder / "korvalen.exe");
    if (c.with_loader)
      fs::copy_file(beside_this_program(L"WebView2Loader.dll"), folder / "WebView2Loader.dll");
    fs::remove_all(roaming / kIdentifier, ignored);
    fs::remove_all(*local / kIdentifier, ignored);

    const ClientRun run = run_client(folder);
    ASSERT_TRUE(run.started) << "system error " << run.start_error;
    ASSERT_TRUE(run.box.has_value()) << "no message box; standard error: " << run.standard_error;
    EXPECT_EQ(run.box->title, L"Korvalen Varozur");
    EXPECT_TRUE(run.box->text.starts_with(L"Korvalen Varozur ne peut pas s'ouvrir : "))
        << platform::win32::utf8(run.box->text);
    EXPECT_NE(run.box->text.find(c.says), std::wstring::npos)
        << platform::win32::utf8(run.box->text);
    EXPECT_NE(run.exit_code, 0u);
    EXPECT_NE(run.exit_code, STILL_ACTIVE);
    EXPECT_EQ(run.exit_code, 1u) << "it ends on its own once the box is closed";
    EXPECT_TRUE(run.standard_error.starts_with(
        std::string("error while running Korvalen Varozur: ") + c.cause))
        << run.standard_error;
    EXPECT_FALSE(fs::exists(roaming / kIdentifier)) << "the data folder (state.json) is written";
    EXPECT_FALSE(fs::exists(*local / kIdentifier)) << "web data is written";
    fs::remove_all(folder, ignored);
  }
}

TEST(LaterStart, AClientWithoutAWindowIsToldOfRatherThanEndingInSilence) {
  using platform::win32::test_support::argument;
  using platform::win32::test_support::Child;
  using platform::win32::test_support::quoted;
  const fs::path roaming = roaming_app_data();
  ASSERT_FALSE(roaming.empty());
  std::error_code ignored;
  fs::remove_all(roaming / kIdentifier, ignored);
  // A client stuck before its window (a runtime that does not answer): the guard held, no window.
  Child holder(quoted(beside_this_program(L"instance_holder.exe")) + L" " +
               argument(platform::win32::wide(kIdentifier)) + L" -");
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.read_line(), "ready");

  const fs::path folder =
      fs::temp_directory_path() / ("korvalen-later-start-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  fs::copy_file(beside_this_program(L"korvalen.exe"), folder / "korvalen.exe");
  fs::copy_file(beside_this_program(L"WebView2Loader.dll"), folder / "WebView2Loader.dll");
  const ClientRun run = run_client(folder);
  ASSERT_TRUE(run.started) << "system error " << run.start_error;
  ASSERT_TRUE(run.box.has_value()) << "no message box; standard error: " << run.standard_error;
  EXPECT_EQ(run.box->title, L"Korvalen Varozur");
  EXPECT_TRUE(run.box->text.starts_with(
      L"Korvalen Varozur est déjà lancé, mais sa fenêtre ne s'affiche pas"))
      << platform::win32::utf8(run.box->text);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_FALSE(fs::exists(roaming / kIdentifier)) << "the data folder (state.json) is written";
  holder.close_input();
  EXPECT_EQ(holder.wait(30s), 0u) << "the holder kept the guard it was given";
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace korvalen::shell::webview2
