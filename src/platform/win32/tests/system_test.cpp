// The Windows services: environment, the current user's registry as another program wrote it,
// the user's folders, the link opener's refusal, the installer launch seen from the installer's
// side and the client's restart.
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/win32/tests/windows_test_support.hpp"

#include <shellapi.h>

namespace korvalen::platform {
namespace {

using namespace std::chrono_literals;
using win32::test_support::Child;
using win32::test_support::quoted;
using win32::test_support::TempFolder;

TEST(WindowsSystem, EnvironmentIsUtf8AndAnyLength) {
  auto& system = default_system();
  std::wstring long_value(5000, L'x');
  long_value += L"é東";
  SetEnvironmentVariableW(L"KORVALEN_TEST_VALUE", long_value.c_str());
  EXPECT_EQ(system.env("KORVALEN_TEST_VALUE"), std::string(5000, 'x') + "é東");
  SetEnvironmentVariableW(L"KORVALEN_TEST_VALUE", L"");
  EXPECT_EQ(system.env("KORVALEN_TEST_VALUE"), "");
  SetEnvironmentVariableW(L"KORVALEN_TEST_VALUE", nullptr);
  EXPECT_EQ(system.env("KORVALEN_TEST_VALUE"), std::nullopt);
}

// Values as Steam and the shell write them into the current user's hive.
class Registry : public ::testing::Test {
 protected:
  std::wstring key = L"Software\\KorvalenPlatformTest-" + std::to_wstring(GetCurrentProcessId());
  std::string key_utf8 = win32::utf8(key);
  HKEY handle = nullptr;

  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &handle, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(handle);
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  }
  void set(const wchar_t* name, DWORD type, const std::wstring& text) {
    ASSERT_EQ(RegSetValueExW(handle, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
};

TEST_F(Registry, StringValuesComeBackAsWrittenAndOthersAreNone) {
  set(L"SteamPath", REG_SZ, L"c:/program files (x86)/steam");
  set(L"Personal", REG_EXPAND_SZ, L"%USERPROFILE%\\Documents");
  set(L"Nom", REG_SZ, L"D:\\Jeux\\Étape 東");
  set(L"Long", REG_SZ, std::wstring(3000, L'l'));
  set(L"Lines", REG_MULTI_SZ, std::wstring(L"a\0b\0", 4));
  // A string value with a zero inside: Windows itself reads it up to there.
  set(L"Cut", REG_SZ, std::wstring(L"C:\\Jeux\0\\tail", 13));
  DWORD number = 7;
  ASSERT_EQ(RegSetValueExW(handle, L"Number", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number),
                           sizeof number),
            ERROR_SUCCESS);
  auto& system = default_system();
  EXPECT_EQ(system.registry_string(key_utf8, "SteamPath"), "c:/program files (x86)/steam");
  EXPECT_EQ(system.registry_string(key_utf8, "steampath"), "c:/program files (x86)/steam");
  // Unexpanded: the caller applies its own rule to %USERPROFILE%.
  EXPECT_EQ(system.registry_string(key_utf8, "Personal"), "%USERPROFILE%\\Documents");
  EXPECT_EQ(system.registry_string(key_utf8, "Nom"), "D:\\Jeux\\Étape 東");
  EXPECT_EQ(system.registry_string(key_utf8, "Long"), std::string(3000, 'l'));
  EXPECT_EQ(system.registry_string(key_utf8, "Cut"), "C:\\Jeux");
  EXPECT_EQ(system.registry_string(key_utf8, "Lines"), std::nullopt);
  EXPECT_EQ(system.registry_string(key_utf8, "Number"), std::nullopt);
  EXPECT_EQ(system.registry_string(key_utf8, "Missing"), std::nullopt);
  EXPECT_EQ(system.registry_string(key_utf8 + "\\Nothing", "SteamPath"), std::nullopt);
}

// Documents folders redirected by a domain's policy, as the shell stores them: the variables are
// the user's own and expand as the shell expands them.
TEST_F(Registry, RedirectedDocumentsFoldersExpandWithTheUsersVariables) {
  set(L"Personal", REG_EXPAND_SZ, L"%HOMEDRIVE%%HOMEPATH%\\Documents");
  set(L"Share", REG_EXPAND_SZ, L"\\\\srv\\home\\%USERNAME%\\Documents");
  auto& system = default_system();
  auto variable = [&](const char* name) {
    auto value = system.env(name);
    EXPECT_TRUE(value && !value->empty()) << name;
    return value.value_or("");
  };
  EXPECT_EQ(system.expand_environment(system.registry_string(key_utf8, "Personal").value()),
            variable("HOMEDRIVE") + variable("HOMEPATH") + "\\Documents");
  EXPECT_EQ(system.expand_environment(system.registry_string(key_utf8, "Share").value()),
            "\\\\srv\\home\\" + variable("USERNAME") + "\\Documents");
}

TEST_F(Registry, ValuesWrittenByRegExeAreRead) {
  std::wstring line = L"reg.exe add \"HKCU\\" + key +
                      L"\" /v ModInstallPath /t REG_EXPAND_SZ /d \"%APPDATA%\\mods\" /f";
  Child reg(line);
  ASSERT_TRUE(reg.started());
  reg.close_input();
  while (!reg.read_line().empty()) {
  }
  ASSERT_EQ(reg.wait(30s), 0u);
  EXPECT_EQ(default_system().registry_string(key_utf8, "ModInstallPath"), "%APPDATA%\\mods");
}

TEST(WindowsSystem, FoldersAreTheUsersOwn) {
  auto& system = default_system();
  wchar_t profile[32768];
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", profile, 32768);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(system.user_profile_dir(), std::filesystem::path(std::wstring(profile, n)));
  auto roaming = system.roaming_app_data_dir();
  ASSERT_TRUE(roaming.has_value()) << roaming.error();
  EXPECT_TRUE(std::filesystem::is_directory(*roaming));
  wchar_t app_data[32768];
  n = GetEnvironmentVariableW(L"APPDATA", app_data, 32768);
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(std::filesystem::equivalent(*roaming, std::wstring(app_data, n)));
}

// The update code quotes what needs quoting; the launch joins the arguments with single spaces
// and the installer receives exactly that. The launching process ends with code 0.
TEST(WindowsSystem, TheInstallerReceivesTheExactCommandLineAndTheClientEnds) {
  TempFolder dir;
  struct Case {
    std::vector<std::wstring> args;
    std::string expected;
  } cases[] = {
      {{L"/P", L"/UPDATE", L"/R", L"/ARGS"}, "/P /UPDATE /R /ARGS"},
      {{L"/i", L"\"C:\\Temp\\korvalen update\\korvalen-1.2.0.msi\"", L"/passive", L"/promptrestart",
        L"AUTOLAUNCHAPP=True", L"LAUNCHAPPARGS=\"\""},
       "/i \"C:\\Temp\\korvalen update\\korvalen-1.2.0.msi\" /passive /promptrestart "
       "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
  };
  // A setup program in a folder with a space and an accent, as a temporary folder may be.
  auto setup_dir = dir.path() / std::u8string(u8"mise à jour");
  std::filesystem::create_directory(setup_dir);
  auto setup = setup_dir / "korvalen-1.2.0-setup.exe";
  std::filesystem::copy_file(win32::test_support::beside_tests(L"setup_stand_in.exe"), setup);
  int round = 0;
  for (const auto& c : cases) {
    // A record of its own per launch: the previous setup may still hold its file open while it
    // ends, so that one can be neither reused nor removed yet.
    auto record = dir / ("command-line-" + std::to_string(++round) + ".txt");
    SetEnvironmentVariableW(L"KORVALEN_SETUP_RECORD", record.wstring().c_str());
    std::wstring line =
        quoted(win32::test_support::beside_tests(L"installer_host.exe")) + L" " + quoted(setup);
    for (const auto& arg : c.args) line += L" " + win32::test_support::argument(arg);
    Child host(line);
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.read_line(), "");  // nothing said: the launch did not fail
    EXPECT_EQ(host.wait(30s), 0u);
    // The installer runs on its own; it has written its record once it ended.
    for (int i = 0; i < 300 && !std::filesystem::exists(record); ++i) Sleep(20);
    std::expected<std::string, FileError> seen = std::unexpected(FileError{.text = "none"});
    // Read until the whole line is there: the file may be seen between its creation and its write.
    for (int i = 0; i < 100; ++i, Sleep(20)) {
      seen = read_file(record);
      if (seen && *seen == c.expected) break;
    }
    EXPECT_EQ(seen.value_or(seen.error().text), c.expected);
    // Started in its own folder, not in the client's, which it may be about to replace.
    auto folder = read_file(record.wstring() + L".folder");
    ASSERT_TRUE(folder.has_value()) << folder.error().text;
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(win32::wide(*folder)), setup_dir))
        << *folder;
  }
}

TEST(WindowsSystem, ARefusedLaunchKeepsTheClientRunningWithTheSystemsText) {
  TempFolder dir;
  Child host(quoted(win32::test_support::beside_tests(L"installer_host.exe")) + L" " +
             quoted(dir / "missing-setup.exe") + L" /P");
  ASSERT_TRUE(host.started());
  auto said = host.read_line();
  EXPECT_NE(said.find("launch failed: "), std::string::npos) << said;
  EXPECT_NE(said.find("(os error 2)"), std::string::npos) << said;
  EXPECT_EQ(host.wait(30s), 3u);
}

// The restarted client is the same program with the same command line, and the old one ends
// with code 0 once the new one has started.
TEST(WindowsSystem, ARestartStartsTheSameProgramWithTheSameCommandLine) {
  TempFolder dir;
  auto record = dir.path() / std::u8string(u8"redémarrage.txt");
  std::wstring line = quoted(win32::test_support::beside_tests(L"installer_host.exe")) +
                      L" --restart " + quoted(record) + L" --x \"a b\"";
  SetEnvironmentVariableW(L"KORVALEN_RESTARTED", nullptr);
  Child host(line);
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.read_line(), "");  // nothing said: the restart did not fail
  EXPECT_EQ(host.wait(30s), 0u);
  std::expected<std::string, FileError> seen = std::unexpected(FileError{.text = "none"});
  // The new process runs on its own: read until its whole line is there.
  for (int i = 0; i < 300; ++i, Sleep(20)) {
    seen = read_file(record);
    if (seen && *seen == win32::utf8(line)) break;
  }
  EXPECT_EQ(seen.value_or(seen.error().text), win32::utf8(line));
}

// msiexec.exe is taken from the system's own folder, where Windows keeps it.
TEST(WindowsSystem, TheSystemFolderHoldsTheSystemsPrograms) {
  auto folder = default_system().system_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*folder / "msiexec.exe"));
}

// The shell's own failure numbers past 25 mean other things than the system codes of the same
// value; each reads as the shell's, the shared ones as the system's.
TEST(WindowsSystem, ShellFailureNumbersReadAsTheShellsOwn) {
  for (int code : {26, 27, 28, 29, 30, 32}) {
    auto text = win32::shell_error_text(code);
    EXPECT_NE(text, win32::error_text(static_cast<DWORD>(code))) << code;
    EXPECT_NE(text.find("(shell error " + std::to_string(code) + ")"), std::string::npos) << text;
  }
  EXPECT_EQ(win32::shell_error_text(SE_ERR_FNF), win32::error_text(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(win32::shell_error_text(SE_ERR_NOASSOC), win32::error_text(ERROR_NO_ASSOCIATION));
}

// An address no program on this machine opens is refused with the system's text, not ignored.
TEST(WindowsSystem, AnAddressNothingOpensIsRefusedWithTheSystemsText) {
  auto opened = default_system().open_url("korvalen-no-such-scheme:nothing");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("(os error "), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace korvalen::platform
