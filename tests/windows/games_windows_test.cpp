// Game discovery and the plugin install against what only Windows shows: Steam's key and the
// Documents shell folder as Steam and the shell write them into the current user's registry, read
// through the real system; and a telemetry library that a running game holds loaded, which no
// install can replace.
#include <windows.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client_state/client_state.hpp"
#include "games/discovery.hpp"
#include "games/install.hpp"
#include "games/install_command.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "platform/win32/tests/windows_test_support.hpp"
#include "platform/win32/text.hpp"

namespace korvalen::windows_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win32::test_support::beside_tests;
using platform::win32::test_support::Child;
using platform::win32::test_support::quoted;
using platform::win32::test_support::TempFolder;

// One value of the current user's hive written for the test; what was there before (its type
// and bytes) comes back at the end.
class RegistryValue {
 public:
  RegistryValue(const wchar_t* key, const wchar_t* name, DWORD type, const std::wstring& text)
      : key_(key), name_(name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &previous_type_,
                     nullptr, &size) == ERROR_SUCCESS) {
      previous_.emplace(size, '\0');
      if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &previous_type_,
                       previous_->data(), &size) != ERROR_SUCCESS)
        previous_.reset();
      else
        previous_->resize(size);
    }
    written_ =
        RegSetKeyValueW(HKEY_CURRENT_USER, key, name, type, text.c_str(),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~RegistryValue() {
    if (previous_)
      RegSetKeyValueW(HKEY_CURRENT_USER, key_, name_, previous_type_, previous_->data(),
                      static_cast<DWORD>(previous_->size()));
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, name_);
  }
  RegistryValue(const RegistryValue&) = delete;
  RegistryValue& operator=(const RegistryValue&) = delete;
  bool written() const { return written_; }

 private:
  const wchar_t* key_;
  const wchar_t* name_;
  DWORD previous_type_ = REG_NONE;
  std::optional<std::string> previous_;
  bool written_ = false;
};

constexpr const wchar_t* kSteamKey = L"Software\\Valve\\Steam";
constexpr const wchar_t* kShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// A folder as Steam writes it, with forward slashes.
std::string forward(const fs::path& path) {
  return platform::utf8_of(path.generic_wstring());
}

fs::path add_game(const fs::path& library, const char* folder) {
  const fs::path game = library / "steamapps" / "common" / folder;
  fs::create_directories(game / "bin" / "win_x64");
  return game;
}

// An environment variable unset for the test, as on a player's machine.
class Unset {
 public:
  explicit Unset(const wchar_t* name) : name_(name) {
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    if (n > 0 && n < 32768) previous_ = std::wstring(value, n);
    SetEnvironmentVariableW(name, nullptr);
  }
  ~Unset() {
    if (previous_) SetEnvironmentVariableW(name_, previous_->c_str());
  }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> previous_;
};

// Steam writes its folder with forward slashes; its second library is named in its list. The
// shell keeps Documents as an unexpanded %USERPROFILE% path, here a renamed one.
TEST(WindowsGames, SteamAndTheDocumentsFolderAreFoundInTheRegistry) {
  TempFolder dir;
  const fs::path steam = dir.path() / "Steam";
  const fs::path library = dir.path() / L"Bibliothèque Steam";
  const fs::path ets2 = add_game(steam, "Euro Truck Simulator 2");
  const fs::path ats = add_game(library, "American Truck Simulator");
  ASSERT_TRUE(platform::write_file(
      steam / "steamapps" / "libraryfolders.vdf",
      "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + forward(steam) +
          "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + forward(library) + "\"\n\t}\n}\n"));
  Unset documents_override(L"KORVALEN_DOCUMENTS_DIR");
  RegistryValue steam_path(kSteamKey, L"SteamPath", REG_SZ, steam.generic_wstring());
  RegistryValue personal(kShellFolders, L"Personal", REG_EXPAND_SZ,
                         L"%USERPROFILE%\\Mes documents \x03A9");
  ASSERT_TRUE(steam_path.written() && personal.written());

  auto& system = platform::default_system();
  EXPECT_EQ(games::find_game_installs(system),
            (std::vector<games::GameInstall>{{Game::Ets2, ets2}, {Game::Ats, ats}}));
  auto profile = system.user_profile_dir();
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(games::game_documents_dir(system, Game::Ets2),
            *profile / L"Mes documents \x03A9" / "Euro Truck Simulator 2");
}

// The game runs with the telemetry library loaded: the install answers the French message with
// the plugins folder and the system's own text, and the old library stays as it was. Once the
// game has ended, the same install goes through.
TEST(WindowsGames, ALibraryLoadedByTheRunningGameIsKeptWithTheFrenchMessage) {
  TempFolder dir;
  const fs::path steam = dir.path() / "Steam";
  const fs::path ets2 = add_game(steam, "Euro Truck Simulator 2");
  const fs::path plugins = games::plugins_dir(ets2);
  fs::create_directories(plugins);
  const fs::path installed = plugins / "scs-telemetry.dll";
  fs::copy_file(beside_tests(L"scs-telemetry.dll"), installed);
  const auto old_bytes = platform::read_file(installed);
  ASSERT_TRUE(old_bytes.has_value());
  const games::CarriedPlugin rows[] = {
      {"scs-telemetry.dll", "MZ telemetry library, newer"},
      {"korvalen_plugin.dll", "MZ korvalen plugin, newer"},
  };
  RegistryValue steam_path(kSteamKey, L"SteamPath", REG_SZ, steam.wstring());
  ASSERT_TRUE(steam_path.written());
  ClientState state(dir.path() / "state.json", ClientData{});
  Services services{&platform::default_system(), &platform::default_clock(), ""};

  {
    Child game(quoted(beside_tests(L"library_holder.exe")) + L" " + quoted(installed));
    ASSERT_TRUE(game.started());
    ASSERT_EQ(game.read_line(), "loaded");
    // The system's text for this refusal, asked the same way the install asks.
    ASSERT_TRUE(platform::write_file(dir.path() / "probe.new", "probe"));
    auto refused = platform::replace_file(dir.path() / "probe.new", installed);
    ASSERT_FALSE(refused.has_value()) << "the loaded library was replaced";

    auto answer = games::install_plugin_command(state, services, rows);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              fmt::format("Impossible d'écrire dans {} ({}). Fermez le jeu puis réessayez.",
                          games::display_text(plugins), refused.error()));
    EXPECT_EQ(platform::read_file(installed), old_bytes);
    EXPECT_TRUE(state.lock()->installs.empty());
    game.close_input();
    ASSERT_EQ(game.wait(10s), 0u);
  }

  ASSERT_TRUE(games::install_plugin_command(state, services, rows).has_value());
  EXPECT_EQ(platform::read_file(installed), std::string(rows[0].bytes));
  EXPECT_EQ(platform::read_file(plugins / "korvalen_plugin.dll"), std::string(rows[1].bytes));
}

// A Steam library and a Documents folder deeper than the 260 characters that plain paths are
// held to, with names in other scripts: the game is found there, the libraries are installed
// and then seen as installed, and the multiplayer setting is written beside the game's profiles.
TEST(WindowsGames, AGameAndDocumentsPastTwoHundredSixtyCharactersAreFoundAndWritten) {
  TempFolder dir;
  fs::path deep = dir.path();
  for (int i = 0; deep.native().size() < 300; ++i)
    deep /= fs::path(L"Bibliothèque Été \x6771\x4eac " + std::to_wstring(i));
  const fs::path steam = deep / "Steam";
  const fs::path documents = deep / L"Mes documents \x03A9";
  const fs::path ets2 = steam / "steamapps" / "common" / "Euro Truck Simulator 2";
  const fs::path ets2_documents = documents / "Euro Truck Simulator 2";
  for (const auto& folder : {ets2 / "bin" / "win_x64", ets2_documents})
    fs::create_directories(platform::win32::long_path(folder));
  ASSERT_TRUE(platform::write_file(
      steam / "steamapps" / "libraryfolders.vdf",
      "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + forward(steam) + "\"\n\t}\n}\n"));
  Unset documents_override(L"KORVALEN_DOCUMENTS_DIR");
  RegistryValue steam_path(kSteamKey, L"SteamPath", REG_SZ, steam.generic_wstring());
  RegistryValue personal(kShellFolders, L"Personal", REG_EXPAND_SZ, documents.wstring());
  ASSERT_TRUE(steam_path.written() && personal.written());
  auto& system = platform::default_system();
  ASSERT_EQ(games::find_game_installs(system),
            (std::vector<games::GameInstall>{{Game::Ets2, ets2}}));

  const games::CarriedPlugin rows[] = {
      {"scs-telemetry.dll", "MZ telemetry library"},
      {"korvalen_plugin.dll", "MZ korvalen plugin"},
  };
  ClientState state(dir.path() / "state.json", ClientData{});
  Services services{&platform::default_system(), &platform::default_clock(), ""};
  auto installed = games::install_plugin_command(state, services, rows);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const fs::path plugins = games::plugins_dir(ets2);
  EXPECT_EQ(platform::read_file(plugins / "korvalen_plugin.dll"), std::string(rows[1].bytes));
  auto statuses = games::list_install_status(system, rows);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses[0].plugin_installed);

  games::write_truckersmp_settings(system, false);
  EXPECT_EQ(platform::read_file(ets2_documents / "korvalen-reglages.txt"),
            std::string("truckersmp autoriser\n"));
}

}  // namespace
}  // namespace korvalen::windows_test
