// Game discovery against real folders on disk and a FakeSystem registry and environment.
#include "games/discovery.hpp"

#include <gtest/gtest.h>

#include "platform/file_fixtures.hpp"
#include "platform/path_text.hpp"
#include "tests/support/games_fixture.hpp"

namespace korvalen::games {
namespace {

using test_support::GamesFixture;
namespace fs = std::filesystem;

std::vector<std::string> library_paths(std::string_view text) {
  LineReader lines(text);
  std::vector<std::string> out;
  while (auto path = next_library_path(lines)) out.push_back(path->string());
  return out;
}

TEST(NextLibraryPath, ReadsOnlyExactPathLines) {
  struct Case {
    std::string_view text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n", {"D:\\SteamLibrary"}},
      {"\"Path\"\t\t\"D:\\\\A\"\n\"pathx\" \"D:\\\\B\"\n\"pat\" \"C\"\n", {}},
      {"\"path\"\n\"path\"   \"   \"\n", {}},  // no second piece that is more than white space
      {"\"path\" \" E:\\\\Spaced Lib \"\r\n", {" E:\\Spaced Lib "}},
      {"\"path\" \"F:\\\\x\\\\\\\\y\\\\\"\n", {"F:\\x\\\\y\\"}},  // four backslashes give two
      {"\"libraryfolders\"\n{\n\"0\"\n{\n\"path\" \"/a\"\n\"apps\"\n{\n\"path\" \"/b\"\n}\n}\n}",
       {"/a", "/b"}},                     // nesting is not followed: any path line counts
      {"\"path\" \"/last\"", {"/last"}},  // no final line feed
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(library_paths(c.text), c.expected) << c.text;
}

TEST(SameLibraryPath, ComparesComponentByComponent) {
  EXPECT_TRUE(same_library_path("D:\\SteamLibrary", "D:\\SteamLibrary\\"));
  EXPECT_TRUE(same_library_path("D:/SteamLibrary", "D:\\SteamLibrary"));
  EXPECT_TRUE(same_library_path("/home/a/lib/", "/home/a/lib"));
  EXPECT_FALSE(same_library_path("D:\\steamlibrary", "D:\\SteamLibrary"));
  EXPECT_FALSE(same_library_path("D:\\Steam", "D:\\SteamLibrary"));
}

TEST(LibraryRoots, SteamFolderFirstThenLibrariesWithoutRepeats) {
  GamesFixture f;
  f.set_steam_path(f.steam().string());
  const std::string lib = (f.dir / "lib").string();
  f.write_library_folders({f.steam().string(), lib, lib + "/", lib, (f.dir / "other").string()});
  EXPECT_EQ(library_roots(f.system),
            (std::vector<std::string>{f.steam().string(), lib, (f.dir / "other").string()}));
}

TEST(LibraryRoots, UnreadableOrNotUtf8ListLeavesSteamFolderAlone) {
  GamesFixture f;
  f.set_steam_path(f.steam().string());
  EXPECT_EQ(library_roots(f.system), std::vector<std::string>{f.steam().string()});
  test_support::put_file(f.steam() / "steamapps" / "libraryfolders.vdf", "\"path\" \"/lib\xFF\"\n");
  EXPECT_EQ(library_roots(f.system), std::vector<std::string>{f.steam().string()});
  // A damaged disk's list of a terabyte is not read at all (asking for its size ended the client).
  ASSERT_TRUE(platform::make_sparse_file(f.steam() / "steamapps" / "libraryfolders.vdf",
                                         std::uint64_t{1} << 40)
                  .has_value());
  EXPECT_EQ(library_roots(f.system), std::vector<std::string>{f.steam().string()});
}

TEST(FindGameInstalls, SearchesTheRootsInOrder) {
  struct Case {
    const char* name;
    bool registry;                                         // SteamPath set
    bool library_list;                                     // libraryfolders.vdf lists lib1 and lib2
    std::vector<std::pair<std::string, Game>> games;       // root name, game with bin/win_x64
    std::vector<std::pair<std::string, Game>> bare_games;  // game folder without bin/win_x64
    std::vector<std::pair<Game, std::string>> expected;    // game, root name
  };
  const Case cases[] = {
      {"no Steam key", false, true, {{"steam", Game::Ets2}, {"lib1", Game::Ats}}, {}, {}},
      {"no library list: Steam folder only",
       true,
       false,
       {{"steam", Game::Ats}, {"lib1", Game::Ets2}},
       {},
       {{Game::Ats, "steam"}}},
      {"ETS2 in second library, ATS in first",
       true,
       true,
       {{"lib2", Game::Ets2}, {"lib1", Game::Ats}},
       {},
       {{Game::Ets2, "lib2"}, {Game::Ats, "lib1"}}},
      {"first root wins",
       true,
       true,
       {{"lib1", Game::Ets2}, {"lib2", Game::Ets2}},
       {},
       {{Game::Ets2, "lib1"}}},
      {"folder without bin/win_x64 is skipped",
       true,
       true,
       {{"lib2", Game::Ets2}},
       {{"steam", Game::Ets2}, {"lib1", Game::Ets2}},
       {{Game::Ets2, "lib2"}}},
      {"nothing installed", true, true, {}, {{"lib1", Game::Ats}}, {}},
  };
  for (const auto& c : cases) {
    GamesFixture f;
    if (c.registry) f.set_steam_path(f.steam().string());
    fs::create_directories(f.steam());
    if (c.library_list)
      f.write_library_folders(
          {f.steam().string(), (f.dir / "lib1").string(), (f.dir / "lib2").string()});
    for (const auto& [root, game] : c.games) f.add_game(f.dir / root, game);
    for (const auto& [root, game] : c.bare_games)
      fs::create_directories(f.dir / root / "steamapps" / "common" /
                             std::string(game_folder_name(game)) / "bin");
    std::vector<GameInstall> expected;
    for (const auto& [game, root] : c.expected)
      expected.push_back(
          {game, f.dir / root / "steamapps" / "common" / std::string(game_folder_name(game))});
    EXPECT_EQ(find_game_installs(f.system), expected) << c.name;
  }
}

#if !defined(_WIN32)
// The Windows runtime here makes no symbolic links.
TEST(FindGameInstalls, LinkedGameFolderCounts) {
  GamesFixture f;
  f.set_steam_path(f.steam().string());
  fs::create_directories(f.dir / "elsewhere" / "bin" / "win_x64");
  fs::create_directories(f.steam() / "steamapps" / "common");
  fs::create_directory_symlink(f.dir / "elsewhere",
                               f.steam() / "steamapps" / "common" / "American Truck Simulator");
  auto installs = find_game_installs(f.system);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].game, Game::Ats);
}
#endif

TEST(GameDocumentsDir, FollowsOverrideProfileAndShellFolder) {
  const std::pair<std::string, std::string> personal_key{
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", "Personal"};
  struct Case {
    const char* name;
    std::optional<std::string> override_dir;
    std::optional<std::string> profile;
    std::optional<std::string> personal;
    Game game;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"override without profile", "E:\\Docs", std::nullopt, std::nullopt, Game::Ats,
       fs::path("E:\\Docs") / "American Truck Simulator"},
      {"override beats profile and registry", "E:\\Docs", "C:\\Users\\A", "D:\\Mine", Game::Ats,
       fs::path("E:\\Docs") / "American Truck Simulator"},
      {"OneDrive Personal", std::nullopt, "C:\\Users\\A", "%USERPROFILE%\\OneDrive\\Documents",
       Game::Ets2, fs::path("C:\\Users\\A\\OneDrive\\Documents") / "Euro Truck Simulator 2"},
      {"other variables expanded", std::nullopt, "C:\\Users\\A", "%HOMEDRIVE%%HOMEPATH%\\Docs",
       Game::Ets2, fs::path("H:\\home\\a\\Docs") / "Euro Truck Simulator 2"},
      {"a share named through a variable", std::nullopt, "C:\\Users\\A",
       "\\\\srv\\home\\%USERNAME%\\Documents", Game::Ats,
       fs::path("\\\\srv\\home\\ana\\Documents") / "American Truck Simulator"},
      {"a variable that is not set", std::nullopt, "C:\\Users\\A", "%NOT_SET%\\Docs", Game::Ets2,
       fs::path("C:\\Users\\A") / "Documents" / "Euro Truck Simulator 2"},
      {"a relative value", std::nullopt, "C:\\Users\\A", "Documents", Game::Ets2,
       fs::path("C:\\Users\\A") / "Documents" / "Euro Truck Simulator 2"},
      {"a value that expands to a relative folder", std::nullopt, "C:\\Users\\A",
       "%HOMEPATH%\\Docs", Game::Ets2,
       fs::path("C:\\Users\\A") / "Documents" / "Euro Truck Simulator 2"},
      {"an empty value", std::nullopt, "C:\\Users\\A", "", Game::Ets2,
       fs::path("C:\\Users\\A") / "Documents" / "Euro Truck Simulator 2"},
      {"forward slashes", std::nullopt, "C:\\Users\\A", "d:/Mes Documents", Game::Ets2,
       fs::path("d:/Mes Documents") / "Euro Truck Simulator 2"},
      {"no Personal value", std::nullopt, "/home/a", std::nullopt, Game::Ats,
       fs::path("/home/a") / "Documents" / "American Truck Simulator"},
      {"no profile, absolute Personal", std::nullopt, std::nullopt, "D:\\Docs", Game::Ets2,
       std::nullopt},
  };
  for (const auto& c : cases) {
    korvalen::test_support::FakeSystem system;
    if (c.override_dir) system.environment["KORVALEN_DOCUMENTS_DIR"] = *c.override_dir;
    if (c.profile) system.profile_dir = fs::path(*c.profile);
    if (c.personal) system.registry[personal_key] = *c.personal;
    system.environment["HOMEDRIVE"] = "H:";
    system.environment["HOMEPATH"] = "\\home\\a";
    system.environment["USERNAME"] = "ana";
    EXPECT_EQ(game_documents_dir(system, c.game), c.expected) << c.name;
  }
}

// Names outside the ANSI code page (a Polish profile folder, a Steam library on "Jeux Łódź")
// reach the file system as written: the registry, the environment and Steam's list are UTF-8.
TEST(FindGameInstalls, NamesOutsideTheAnsiCodePageAreFound) {
  GamesFixture f;
  const std::string library = platform::utf8_of(f.dir.path()) +
                              "/Jeux \xC5\x81\xC3\xB3"
                              "d\xC5\xBA";
  const fs::path ets = f.add_game(platform::path_from_utf8(library), Game::Ets2);
  f.set_steam_path(platform::utf8_of(f.steam()));
  fs::create_directories(f.steam() / "steamapps");
  f.write_library_folders({library});
  EXPECT_EQ(find_game_installs(f.system), (std::vector<GameInstall>{{Game::Ets2, ets}}));

  korvalen::test_support::FakeSystem system;
  const std::string profile = "C:\\Users\\\xC5\x81ukasz";
  system.profile_dir = platform::path_from_utf8(profile);
  system.registry[{"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                   "Personal"}] = "%USERPROFILE%\\Documents";
  const auto documents = game_documents_dir(system, Game::Ats);
  ASSERT_TRUE(documents.has_value());
  EXPECT_EQ(platform::utf8_of(*documents),
            platform::utf8_of(platform::path_from_utf8(profile + "\\Documents") /
                              "American Truck Simulator"));
}

}  // namespace
}  // namespace korvalen::games
