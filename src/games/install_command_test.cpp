// The body of the install_plugin command over real game folders.
#include "games/install_command.hpp"

#include <gtest/gtest.h>

#include "tests/support/games_fixture.hpp"
#include "tests/support/manual_clock.hpp"

namespace korvalen::games {
namespace {

using test_support::file_text;
using test_support::GamesFixture;
using test_support::kRows;
using test_support::put_file;
namespace fs = std::filesystem;

struct CommandFixture : GamesFixture {
  korvalen::test_support::ManualClock clock;
  ClientState state{dir / "state.json", ClientData{}};
  Services services{&system, &clock, ""};
};

TEST(InstallPluginCommand, NoGameAnswersSuccessWithEmptyList) {
  CommandFixture f;
  f.state.lock()->installs = {{"/stale", Game::Ats, true, false}};
  EXPECT_TRUE(install_plugin_command(f.state, f.services, kRows));
  EXPECT_TRUE(f.state.lock()->installs.empty());
}

TEST(InstallPluginCommand, InstallsEveryGameAndRefreshesTheList) {
  CommandFixture f;
  f.set_steam_path(f.steam().string());
  f.write_library_folders({(f.dir / "lib").string()});
  const fs::path ets = f.add_game(f.dir / "lib", Game::Ets2);
  const fs::path ats = f.add_game(f.steam(), Game::Ats);
  ASSERT_TRUE(install_plugin_command(f.state, f.services, kRows));
  EXPECT_EQ(f.state.lock()->installs,
            (std::vector<InstallStatus>{{ets.string(), Game::Ets2, true, false},
                                        {ats.string(), Game::Ats, true, false}}));
}

TEST(InstallPluginCommand, AtsFailingAfterEtsNamesTheAtsFolderAndKeepsTheList) {
  CommandFixture f;
  f.set_steam_path(f.steam().string());
  const fs::path ets = f.add_game(f.steam(), Game::Ets2);
  const fs::path ats = f.add_game(f.steam(), Game::Ats);
  put_file(plugins_dir(ats) / "korvalen_plugin.dll", "MZ old plugin");
  const std::vector<InstallStatus> before{{"/before", Game::Ets2, false, false}};
  f.state.lock()->installs = before;
  ReplaceFile ats_in_use = [](const fs::path& from,
                              const fs::path& to) -> std::expected<void, std::string> {
    if (to.string().find("American") != std::string::npos)
      return std::unexpected(std::string("Permission denied (os error 13)"));
    return platform::replace_file(from, to);
  };

  auto result = install_plugin_command(f.state, f.services, kRows, ats_in_use);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Impossible d'écrire dans " + plugins_dir(ats).string() +
                " (Permission denied (os error 13)). Fermez le jeu puis réessayez.");
  EXPECT_EQ(file_text(plugins_dir(ets) / "scs-telemetry.dll"), kRows[0].bytes);
  EXPECT_EQ(file_text(plugins_dir(ets) / "korvalen_plugin.dll"), kRows[1].bytes);
  EXPECT_EQ(file_text(plugins_dir(ats) / "korvalen_plugin.dll"), "MZ old plugin");
  EXPECT_EQ(f.state.lock()->installs, before);
}

}  // namespace
}  // namespace korvalen::games
