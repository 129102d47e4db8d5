#include "update/install.hpp"

#include <zip.h>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::update {
namespace {

const std::string kPe = std::string("MZ\x90\0\x03\0\0\0", 8) + "nsis setup";
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi package";

// A real ZIP archive holding the named files.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  korvalen::test_support::TempDir dir;
  auto path = dir / "p.zip";
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, bytes] : files) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  return platform::read_file(path).value();
}

TEST(Install, PackageKindFromTheFirstBytes) {
  struct Case {
    const char* what;
    std::string package;
    std::optional<PackageKind> kind;
    std::string installer;
  } cases[] = {
      {"zip with .exe",
       make_zip({{"LISEZMOI.txt", "x"}, {"bin/Korvalen_0.2.0_x64-setup.EXE", kPe}}),
       PackageKind::Nsis, kPe},
      {"zip with .msi", make_zip({{"Korvalen_0.2.0_x64_fr-FR.msi", kMsi}}), PackageKind::Msi, kMsi},
      {"zip with .msi before .exe", make_zip({{"a.msi", kMsi}, {"b.exe", kPe}}), PackageKind::Msi,
       kMsi},
      {"zip with neither", make_zip({{"notes.txt", "x"}, {"setup.exe.sig", "y"}}), std::nullopt,
       ""},
      {"broken zip", std::string("PK\x03\x04garbage", 11), std::nullopt, ""},
      {"PE", kPe, PackageKind::Nsis, kPe},
      {"MSI", kMsi, PackageKind::Msi, kMsi},
      {"random bytes",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7),
       std::nullopt, ""},
      {"empty", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto installer = read_installer(c.package);
    if (!c.kind) {
      ASSERT_FALSE(installer) << c.what;
      EXPECT_EQ(installer.error(), "invalid updater binary format") << c.what;
      continue;
    }
    ASSERT_TRUE(installer) << c.what << ": " << installer.error();
    EXPECT_EQ(installer->kind, *c.kind) << c.what;
    EXPECT_EQ(installer->bytes, c.installer) << c.what;
  }
}

TEST(Install, CommandLinesForMsiAndNsis) {
  korvalen::test_support::FakeSystem system;
  system.system_dir = std::filesystem::path("C:\\Windows") / "System32";
  // The variable a user or another program may set does not choose the program.
  system.environment["SYSTEMROOT"] = "D:\\Elsewhere";
  std::filesystem::path msi = "C:\\Temp\\korvalen-update-1\\korvalen-0.2.0.msi";
  EXPECT_EQ(
      install_command(PackageKind::Msi, msi, system, {}),
      (InstallCommand{std::filesystem::path("C:\\Windows") / "System32" / "msiexec.exe",
                      {"/i", "\"C:\\Temp\\korvalen-update-1\\korvalen-0.2.0.msi\"", "/passive",
                       "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\""}}));
  EXPECT_EQ(install_command(PackageKind::Msi, msi, system, {"--a", "b"})->args.back(),
            "LAUNCHAPPARGS=\"--a b\"");
  // Without the system's folder there is no msiexec to trust: no bare name is tried.
  system.system_dir = std::unexpected(std::string("no folder"));
  EXPECT_EQ(install_command(PackageKind::Msi, msi, system, {}),
            std::unexpected(std::string("no folder")));

  std::filesystem::path exe = "C:\\Temp\\k\\korvalen-0.2.0-setup.exe";
  EXPECT_EQ(install_command(PackageKind::Nsis, exe, system, {}),
            (InstallCommand{exe, {"/P", "/UPDATE", "/R", "/ARGS"}}));
  EXPECT_EQ(install_command(PackageKind::Nsis, exe, system, {"--x"})->args.back(), "--x");
}

TEST(Install, WritesTheInstallerIntoANewFolderAndLaunchesIt) {
  korvalen::test_support::TempDir root;
  korvalen::test_support::FakeSystem system;
  system.launch_error.reset();  // a launcher that "starts" it
  PendingUpdate update{.version = "0.2.0", .package = make_zip({{"setup.exe", kPe}})};
  // The shell's clean-up sees the installer started and the process not yet ended.
  std::vector<std::pair<std::size_t, std::size_t>> cleanups;  // (launches, ends) at the time
  InstallSettings settings{.temp_root = root.path(), .before_exit = [&] {
                             cleanups.emplace_back(system.launches().size(),
                                                   system.end_codes().size());
                           }};
  ASSERT_TRUE(install_pending_update(update, system, settings));
  ASSERT_TRUE(install_pending_update(update, system, settings));
  EXPECT_EQ(cleanups, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}, {2, 1}}));
  EXPECT_EQ(system.end_codes(), (std::vector<int>{0, 0}));
  auto launches = system.launches();
  ASSERT_EQ(launches.size(), 2u);
  auto program = launches[0].first;
  EXPECT_EQ(program.filename(), "korvalen-0.2.0-setup.exe");
  EXPECT_EQ(program.parent_path().parent_path(), root.path());
  EXPECT_NE(program.parent_path(), launches[1].first.parent_path());  // a new folder each time
  EXPECT_EQ(platform::read_file(program).value(), kPe);
  EXPECT_EQ(launches[0].second, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS"}));

  system.launch_error = "Accès refusé.";
  EXPECT_EQ(install_pending_update(update, system, settings).error(), "Accès refusé.");
  update.package = "not an installer";
  EXPECT_EQ(install_pending_update(update, system, settings).error(),
            "invalid updater binary format");
  EXPECT_EQ(system.launches().size(), 3u);

  // A temporary folder that cannot be made (its parent is a file).
  ASSERT_TRUE(platform::write_file(root / "file", "x"));
  update.package = kMsi;
  EXPECT_FALSE(install_pending_update(update, system, InstallSettings{.temp_root = root / "file"}));
  EXPECT_EQ(system.launches().size(), 3u);
  // None of the failures cleaned up or ended the process.
  EXPECT_EQ(cleanups.size(), 2u);
  EXPECT_EQ(system.end_codes().size(), 2u);
}

TEST(Install, AnInstallerThatCouldNotBeLaunchedIsRemovedWithItsFolder) {
  korvalen::test_support::TempDir root;
  ASSERT_TRUE(platform::write_file(root / "someone-else.txt", "kept"));
  korvalen::test_support::FakeSystem system;
  system.launch_error = "Accès refusé.";
  PendingUpdate update{.version = "0.2.0", .package = kPe};
  InstallSettings settings{.temp_root = root.path()};
  EXPECT_EQ(install_pending_update(update, system, settings).error(), "Accès refusé.");
  ASSERT_EQ(system.launches().size(), 1u);
  auto program = system.launches()[0].first;
  EXPECT_EQ(program.parent_path().parent_path(), root.path());
  EXPECT_FALSE(std::filesystem::exists(program));
  EXPECT_FALSE(std::filesystem::exists(program.parent_path()));
  // Only what the install step made goes: the temporary root and its other files stay.
  EXPECT_EQ(platform::read_file(root / "someone-else.txt").value(), "kept");
}

// Windows starts installers for real: there this launch would start msiexec and end the tests.
#if !defined(_WIN32)
TEST(Install, TheHostLauncherRefuses) {
  EXPECT_FALSE(platform::default_system().can_launch_installers());
  korvalen::test_support::TempDir root;
  PendingUpdate update{.version = "0.2.0", .package = kPe};
  auto refused = install_pending_update(update, platform::default_system(),
                                        InstallSettings{.temp_root = root.path()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "installing updates is only supported on Windows");
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
  EXPECT_EQ(platform::default_system().restart_client().error(),
            "restarting the client is only supported on Windows");
}
#endif

}  // namespace
}  // namespace korvalen::update
