// Installing the carried libraries into real plugins folders, the install status and the
// settings file.
#include "games/install.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/games_fixture.hpp"

namespace korvalen::games {
namespace {

using test_support::file_text;
using test_support::GamesFixture;
using test_support::kRows;
using test_support::put_file;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(InstallPluginFiles, CreatesMissingFoldersAndWritesBothRows) {
  GamesFixture f;
  const fs::path install = f.dir / "Euro Truck Simulator 2";  // no bin, no win_x64
  ASSERT_TRUE(install_plugin_files(install, kRows));
  EXPECT_EQ(file_text(plugins_dir(install) / "scs-telemetry.dll"), kRows[0].bytes);
  EXPECT_EQ(file_text(plugins_dir(install) / "korvalen_plugin.dll"), kRows[1].bytes);
  EXPECT_EQ(names_in(plugins_dir(install)),
            (std::vector<std::string>{"korvalen_plugin.dll", "scs-telemetry.dll"}));
  EXPECT_EQ(plugins_dir(install), install / "bin" / "win_x64" / "plugins");
}

TEST(InstallPluginFiles, RewritesOnlyFilesThatDiffer) {
  struct Case {
    const char* name;
    std::string telemetry;  // installed before the call
    bool telemetry_rewritten;
  };
  const std::string current(kRows[0].bytes);
  std::string changed = current;
  changed[5] ^= 0x20;
  const Case cases[] = {
      {"equal", current, false},
      {"one byte longer", current + "!", true},
      {"same length, one byte changed", changed, true},
      {"one byte shorter", current.substr(0, current.size() - 1), true},
  };
  // Whole seconds: Windows keeps file times more coarsely than its clock counts.
  const fs::file_time_type old_time = std::chrono::floor<std::chrono::seconds>(
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  for (const auto& c : cases) {
    GamesFixture f;
    const fs::path install = f.add_game(f.steam(), Game::Ets2);
    const fs::path telemetry = plugins_dir(install) / "scs-telemetry.dll";
    const fs::path plugin = plugins_dir(install) / "korvalen_plugin.dll";
    put_file(telemetry, c.telemetry);
    put_file(plugin, kRows[1].bytes);
    fs::last_write_time(telemetry, old_time);
    fs::last_write_time(plugin, old_time);

    ASSERT_TRUE(install_plugin_files(install, kRows)) << c.name;
    EXPECT_EQ(file_text(telemetry), kRows[0].bytes) << c.name;
    EXPECT_EQ(fs::last_write_time(telemetry) != old_time, c.telemetry_rewritten) << c.name;
    EXPECT_EQ(fs::last_write_time(plugin), old_time)
        << c.name << ": an equal file is not rewritten";
  }
}

TEST(InstallPluginFiles, RefusedMoveLeavesOldLibraryAndNoSibling) {
  GamesFixture f;
  const fs::path install = f.add_game(f.steam(), Game::Ats);
  put_file(plugins_dir(install) / "scs-telemetry.dll", "MZ old telemetry");
  put_file(plugins_dir(install) / "korvalen_plugin.dll", "MZ old plugin");
  // A running game holds its libraries open: the move over them is refused.
  ReplaceFile in_use = [](const fs::path&, const fs::path&) -> std::expected<void, std::string> {
    return std::unexpected(
        std::string("Le fichier est utilisé par un autre processus. (os error 32)"));
  };
  auto result = install_plugin_files(install, kRows, in_use);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Le fichier est utilisé par un autre processus. (os error 32)");
  EXPECT_EQ(file_text(plugins_dir(install) / "scs-telemetry.dll"), "MZ old telemetry");
  EXPECT_EQ(file_text(plugins_dir(install) / "korvalen_plugin.dll"), "MZ old plugin");
  EXPECT_EQ(names_in(plugins_dir(install)),
            (std::vector<std::string>{"korvalen_plugin.dll", "scs-telemetry.dll"}));
}

TEST(InstallPluginFiles, FailureOfSecondRowKeepsTheFirstWritten) {
  GamesFixture f;
  const fs::path install = f.add_game(f.steam(), Game::Ets2);
  put_file(plugins_dir(install) / "korvalen_plugin.dll", "MZ old plugin");
  ReplaceFile plugin_in_use = [](const fs::path& from,
                                 const fs::path& to) -> std::expected<void, std::string> {
    if (to.filename() == "korvalen_plugin.dll") return std::unexpected(std::string("busy"));
    return platform::replace_file(from, to);
  };
  auto result = install_plugin_files(install, kRows, plugin_in_use);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "busy");
  EXPECT_EQ(file_text(plugins_dir(install) / "scs-telemetry.dll"), kRows[0].bytes);
  EXPECT_EQ(file_text(plugins_dir(install) / "korvalen_plugin.dll"), "MZ old plugin");
  EXPECT_FALSE(fs::exists(plugins_dir(install) / "korvalen_plugin.dll.new"));
}

TEST(InstallPluginFiles, RealSystemRefusalIsReported) {
  GamesFixture f;
  const fs::path install = f.dir / "game";
  put_file(install / "bin", "a file where the bin folder belongs");
  auto result = install_plugin_files(install, kRows);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("os error"), std::string::npos) << result.error();

  // A folder in the library's place: the write of the sibling works, the move is refused.
  const fs::path other = f.dir / "other";
  fs::create_directories(plugins_dir(other) / "scs-telemetry.dll" / "inside");
  result = install_plugin_files(other, kRows);
  ASSERT_FALSE(result);
  EXPECT_FALSE(fs::exists(plugins_dir(other) / "scs-telemetry.dll.new"));
  EXPECT_TRUE(fs::is_directory(plugins_dir(other) / "scs-telemetry.dll" / "inside"));
}

TEST(InstallPluginFiles, ConcurrentCopiesIntoOneFolderDoNotInterleave) {
  GamesFixture f;
  const fs::path install = f.add_game(f.steam(), Game::Ets2);
  // Large enough that one copy takes several writes; the two callers carry different bytes so
  // every call has to write.
  const std::string a1(300000, 'a'), a2(200000, 'A'), b1(300000, 'b'), b2(200000, 'B');
  const CarriedPlugin rows_a[] = {{"scs-telemetry.dll", a1}, {"korvalen_plugin.dll", a2}};
  const CarriedPlugin rows_b[] = {{"scs-telemetry.dll", b1}, {"korvalen_plugin.dll", b2}};
  std::atomic<int> failures{0};
  auto run = [&](std::span<const CarriedPlugin> rows) {
    for (int i = 0; i < 40; ++i)
      if (!install_plugin_files(install, rows)) ++failures;
  };
  std::thread t1(run, std::span<const CarriedPlugin>(rows_a)),
      t2(run, std::span<const CarriedPlugin>(rows_b));
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string telemetry = file_text(plugins_dir(install) / "scs-telemetry.dll");
  EXPECT_TRUE(telemetry == a1 || telemetry == b1);
  EXPECT_EQ(names_in(plugins_dir(install)),
            (std::vector<std::string>{"korvalen_plugin.dll", "scs-telemetry.dll"}));
}

TEST(ListInstallStatus, FlagsFollowTheInstalledFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> telemetry;  // none: absent
    std::optional<std::string> plugin;
    bool telemetry_is_folder;
    bool installed;
    bool outdated;
  };
  const std::string t(kRows[0].bytes), p(kRows[1].bytes);
  const Case cases[] = {
      {"both equal", t, p, false, true, false},
      {"nothing installed", std::nullopt, std::nullopt, false, false, false},
      {"plugin equal, no telemetry", std::nullopt, p, false, false, false},
      {"telemetry different", "MZ old", p, false, false, true},
      {"telemetry equal, plugin missing", t, std::nullopt, false, false, true},
      {"telemetry equal, plugin different", t, "MZ old", false, false, true},
      {"telemetry name is a folder", std::nullopt, p, true, false, false},
  };
  for (const auto& c : cases) {
    GamesFixture f;
    f.set_steam_path(f.steam().string());
    const fs::path install = f.add_game(f.steam(), Game::Ats);
    if (c.telemetry) put_file(plugins_dir(install) / "scs-telemetry.dll", *c.telemetry);
    if (c.plugin) put_file(plugins_dir(install) / "korvalen_plugin.dll", *c.plugin);
    if (c.telemetry_is_folder) fs::create_directories(plugins_dir(install) / "scs-telemetry.dll");
    EXPECT_EQ(list_install_status(f.system, kRows),
              (std::vector<InstallStatus>{{install.string(), Game::Ats, c.installed, c.outdated}}))
        << c.name;
  }
}

TEST(ListInstallStatus, OneEntryPerInstallEtsFirst) {
  GamesFixture f;
  f.set_steam_path(f.steam().string());
  f.write_library_folders({(f.dir / "lib").string()});
  const fs::path ats = f.add_game(f.steam(), Game::Ats);
  const fs::path ets = f.add_game(f.dir / "lib", Game::Ets2);
  ASSERT_TRUE(install_plugin_files(ats, kRows));
  EXPECT_EQ(list_install_status(f.system, kRows),
            (std::vector<InstallStatus>{{ets.string(), Game::Ets2, false, false},
                                        {ats.string(), Game::Ats, true, false}}));
}

#if !defined(_WIN32)
// Only POSIX names a file by bytes that are not UTF-8.
TEST(DisplayText, InvalidBytesBecomeReplacementCharacter) {
  EXPECT_EQ(display_text(fs::path("/games/Jeux\xFF/\xC3\xA9t\xC3")),
            "/games/Jeux\xEF\xBF\xBD/\xC3\xA9t\xEF\xBF\xBD");
  // A sequence broken off after two of its bytes is one replacement, not one per byte.
  EXPECT_EQ(display_text(fs::path("/games/\xE2\x82"
                                  "A")),
            "/games/\xEF\xBF\xBD"
            "A");
}
#endif

TEST(WriteTruckersmpSettings, WritesOnlyIntoExistingDocumentsFolders) {
  GamesFixture f;
  const fs::path docs = f.use_documents();
  fs::create_directories(docs / "Euro Truck Simulator 2");
  write_truckersmp_settings(f.system, true);
  EXPECT_EQ(file_text(docs / "Euro Truck Simulator 2" / "korvalen-reglages.txt"),
            "truckersmp proteger\n");
  EXPECT_FALSE(fs::exists(docs / "American Truck Simulator"));

  fs::create_directories(docs / "American Truck Simulator");
  write_truckersmp_settings(f.system, false);
  EXPECT_EQ(file_text(docs / "Euro Truck Simulator 2" / "korvalen-reglages.txt"),
            "truckersmp autoriser\n");
  EXPECT_EQ(file_text(docs / "American Truck Simulator" / "korvalen-reglages.txt"),
            "truckersmp autoriser\n");
}

TEST(WriteTruckersmpSettings, NoDocumentsFolderWritesNothing) {
  korvalen::test_support::FakeSystem system;  // no profile, no override
  write_truckersmp_settings(system, true);    // must simply do nothing
  GamesFixture f;
  f.system.profile_dir = f.dir.path();  // Documents folder itself does not exist
  write_truckersmp_settings(f.system, true);
  EXPECT_FALSE(fs::exists(f.dir / "Documents"));
}

}  // namespace
}  // namespace korvalen::games
