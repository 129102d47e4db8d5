// The client's program as a player starts it, under Wine, over the shell without a window (Wine
// has no WebView2 runtime for korvalen.exe's window): the start-up, the set-up step and the
// background threads run. Steam's key in the prefix's registry names a game whose
// telemetry library is outdated; the plugin watcher's first pass must bring both libraries that
// the client carries into the game, byte for byte as the Windows run built them.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace korvalen::windows_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path beside_this_program(const wchar_t* name) {
  wchar_t own[4 * MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, own, 4 * MAX_PATH);
  return fs::path(std::wstring(own, n)).parent_path() / name;
}

std::optional<std::string> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Steam's own key, as the Steam client writes it; what was there before comes back at the end.
class SteamPathValue {
 public:
  explicit SteamPathValue(const fs::path& steam) {
    wchar_t old[4 * MAX_PATH];
    DWORD size = sizeof old;
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"SteamPath", RRF_RT_REG_SZ, nullptr, old, &size) ==
        ERROR_SUCCESS)
      previous_ = std::wstring(old);
    const std::wstring value = steam.wstring();
    written_ =
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"SteamPath", REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~SteamPathValue() {
    if (previous_)
      RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"SteamPath", REG_SZ, previous_->c_str(),
                      static_cast<DWORD>((previous_->size() + 1) * sizeof(wchar_t)));
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"SteamPath");
  }
  bool written() const { return written_; }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Valve\\Steam";
  std::optional<std::wstring> previous_;
  bool written_ = false;
};

// The client's process, ended from outside as the system ends it at log-off.
class Client {
 public:
  explicit Client(const fs::path& program) {
    std::wstring command = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process_) != 0;
  }
  ~Client() {
    if (!started_) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, 10000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  bool started() const { return started_; }
  bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

TEST(KorvalenExe, RunsTheBackgroundThreadsWithoutAWindow) {
  const auto root =
      fs::temp_directory_path() / ("korvalen-exe-test-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(root);
  const auto plugins = root / "steam" / "steamapps" / "common" / "Euro Truck Simulator 2" / "bin" /
                       "win_x64" / "plugins";
  fs::create_directories(plugins);
  std::ofstream(plugins / "scs-telemetry.dll", std::ios::binary) << "MZ an outdated library";

  const auto telemetry = bytes_of(beside_this_program(L"scs-telemetry.dll"));
  const auto plugin = bytes_of(beside_this_program(L"korvalen_plugin.dll"));
  ASSERT_TRUE(telemetry && plugin) << "the libraries of this build are missing";

  {
    SteamPathValue steam(root / "steam");
    ASSERT_TRUE(steam.written());
    Client client(beside_this_program(L"korvalen_windowless.exe"));
    ASSERT_TRUE(client.started());
    const auto bound = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < bound &&
           (bytes_of(plugins / "korvalen_plugin.dll") != plugin ||
            bytes_of(plugins / "scs-telemetry.dll") != telemetry)) {
      ASSERT_TRUE(client.running()) << "the client ended on its own";
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(bytes_of(plugins / "scs-telemetry.dll"), telemetry);
    EXPECT_EQ(bytes_of(plugins / "korvalen_plugin.dll"), plugin);
    EXPECT_TRUE(client.running()) << "without a window the client keeps running";
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace korvalen::windows_test
