#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/own_environment.hpp"
#include "platform/posix/registry_vdf.hpp"
#include "platform/protect.hpp"
#include "platform/protect_testing.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::platform {
namespace {

TEST(Files, ReplaceFileMovesOverTheTarget) {
  test_support::TempDir dir;
  ASSERT_TRUE(write_file(dir / "a.tmp", "new").has_value());
  ASSERT_TRUE(write_file(dir / "a", "old").has_value());
  ASSERT_TRUE(replace_file(dir / "a.tmp", dir / "a").has_value());
  EXPECT_EQ(read_file(dir / "a").value(), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.tmp"));
  auto missing = replace_file(dir / "nothing", dir / "a");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("No such file"), std::string::npos);
}

TEST(Files, WholeFileReadAndWriteInPieces) {
  test_support::TempDir dir;
  std::string big(300 * 1024 + 7, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  const std::string_view pieces[] = {std::string_view(big).substr(0, 100000), "", "changed line\r",
                                     std::string_view(big).substr(100000)};
  ASSERT_TRUE(write_file(dir / "big", pieces).has_value());
  EXPECT_EQ(read_file(dir / "big").value(),
            big.substr(0, 100000) + "changed line\r" + big.substr(100000));
  ASSERT_TRUE(write_file(dir / "big", "short").has_value());
  EXPECT_EQ(read_file(dir / "big").value(), "short") << "a shorter write truncates";
  ASSERT_TRUE(write_file(dir / "empty", "").has_value());
  EXPECT_EQ(read_file(dir / "empty").value(), "");
  // A file whose announced size is 0 but which has content is read to its end all the same.
  EXPECT_NE(read_file("/proc/self/status").value().find("Pid:"), std::string::npos);
  EXPECT_FALSE(read_file(dir / "missing").has_value());
  EXPECT_FALSE(write_file(dir / "no/such/folder", pieces).has_value());
}

TEST(Protect, RoundTripAndTampering) {
  test_support::TempDir dir;
  auto key = dir / "user.key";
  auto sealed = protect("the token", key);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->find("the token"), std::string::npos);
  EXPECT_EQ(unprotect(*sealed, key).value(), "the token");
  std::string changed = *sealed;
  changed.back() ^= 1;
  EXPECT_FALSE(unprotect(changed, key).has_value());
  EXPECT_FALSE(unprotect("short", key).has_value());
  EXPECT_FALSE(unprotect(*sealed, dir / "other.key").has_value());
  // A second protection reuses the same key.
  EXPECT_EQ(unprotect(protect("x", key).value(), key).value(), "x");
}

// Why a value did not open: a key file that cannot be read for now may give the key later; one
// that holds no key never will; a value no key of ours opens (a token an older writer kept in
// the clear) is no sealed value, nor is any value where no key was ever made.
TEST(Protect, RefusalsTellWhetherToTryAgain) {
  test_support::TempDir dir;
  auto key = dir / "user.key";
  auto sealed = protect("the token", key).value();
  std::string other_key = protect("x", dir / "other.key").value();
  struct Case {
    const char* what;
    std::function<void()> before;
    std::string value;
    std::filesystem::path key;
    UnprotectFailure failure;
  } cases[] = {
      {"key unreadable", [] { testing::fail_unprotect(EIO); }, sealed, key,
       UnprotectFailure::not_now},
      {"key missing", [] {}, sealed, dir / "missing.key", UnprotectFailure::not_sealed},
      {"another key", [] {}, other_key, key, UnprotectFailure::not_sealed},
      {"plain token", [] {}, std::string(64, 'a'), key, UnprotectFailure::not_sealed},
      {"key damaged", [&] { ASSERT_TRUE(write_file(dir / "damaged.key", "short").has_value()); },
       sealed, dir / "damaged.key", UnprotectFailure::lost},
  };
  for (const auto& c : cases) {
    c.before();
    auto refused = unprotect(c.value, c.key);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().failure, c.failure) << c.what << ": " << refused.error().text;
    EXPECT_FALSE(refused.error().text.empty()) << c.what;
  }
  EXPECT_EQ(unprotect(sealed, key).value(), "the token");  // the failure made was for one call
}

// The key file appears whole under its name, or not at all, and an existing key is never
// replaced: writers that race all end up with the one key that got there first.
TEST(Protect, KeyIsCreatedWholeAndNeverReplaced) {
  test_support::TempDir dir;
  auto key = dir / "user.key";
  std::vector<std::string> sealed(8);
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < sealed.size(); ++i)
    writers.emplace_back(
        [&, i] { sealed[i] = protect("token " + std::to_string(i), key).value(); });
  for (auto& writer : writers) writer.join();
  for (std::size_t i = 0; i < sealed.size(); ++i)
    EXPECT_EQ(unprotect(sealed[i], key).value(), "token " + std::to_string(i));
  // Only the key is left: no temporary file stays beside it.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<std::filesystem::path>{key});
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(protection_key_damaged(key));
  EXPECT_FALSE(protection_key_damaged(dir / "missing.key"));
}

TEST(Protect, DamagedKeyIsSetAsideForANewOne) {
  test_support::TempDir dir;
  auto key = dir / "user.key";
  auto old = protect("before", key).value();
  ASSERT_TRUE(write_file(key, std::string(33, 'x')).has_value());
  EXPECT_TRUE(protection_key_damaged(key));
  EXPECT_FALSE(unprotect(old, key).has_value());
  auto sealed = protect("after", key);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(unprotect(*sealed, key).value(), "after");
  EXPECT_FALSE(protection_key_damaged(key));
  EXPECT_EQ(read_file(dir / "user.key.damaged").value(), std::string(33, 'x'));
}

TEST(RegistryVdf, FindsValuesCaseInsensitively) {
  const char* vdf = R"("Registry"
{
	"HKLM" { "Software" { "Valve" { "Steam" { "SteamPath" "/wrong" } } } }
	"HKCU"
	{
		"Software"
		{
			"Other" { "Steam" { "SteamPath" "/other" } }
			"Valve"
			{
				"Steam"
				{
					"language"		"french"
					"SteamPath"		"/home/ana/.steam/debian-installation"
					"Quoted"		"C:\\Games \"x\""
				}
			}
		}
	}
})";
  EXPECT_EQ(registry_vdf_value(vdf, "Software\\Valve\\Steam", "SteamPath"),
            "/home/ana/.steam/debian-installation");
  EXPECT_EQ(registry_vdf_value(vdf, "software\\valve\\steam", "steampath"),
            "/home/ana/.steam/debian-installation");
  EXPECT_EQ(registry_vdf_value(vdf, "Software\\Valve\\Steam", "Quoted"), "C:\\Games \"x\"");
  EXPECT_EQ(registry_vdf_value(vdf, "Software\\Valve", "SteamPath"), std::nullopt);
  EXPECT_EQ(registry_vdf_value(vdf, "Software\\Microsoft", "Personal"), std::nullopt);
  EXPECT_EQ(registry_vdf_value("garbage {", "Software\\Valve\\Steam", "SteamPath"), std::nullopt);
}

TEST(OwnEnvironment, UserValuesWinAndProgramsForTheUserGetOnlyTheirs) {
  ::setenv("KORVALEN_TEST_USER_SET", "mine", 1);
  ::setenv("KORVALEN_TEST_OWN_LONGER", "kept", 1);
  ::unsetenv("KORVALEN_TEST_OWN");
  set_for_own_libraries("KORVALEN_TEST_USER_SET", "client");
  set_for_own_libraries("KORVALEN_TEST_OWN", "client");
  EXPECT_STREQ(std::getenv("KORVALEN_TEST_USER_SET"), "mine");
  EXPECT_STREQ(std::getenv("KORVALEN_TEST_OWN"), "client");

  auto entries = environment_for_user_programs();
  auto has = [&](const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  };
  EXPECT_TRUE(has("KORVALEN_TEST_USER_SET=mine")) << "the user's own value goes on";
  EXPECT_TRUE(has("KORVALEN_TEST_OWN_LONGER=kept")) << "a longer name is another variable";
  EXPECT_FALSE(std::any_of(entries.begin(), entries.end(), [](const std::string& entry) {
    return entry.starts_with("KORVALEN_TEST_OWN=");
  }));
  EXPECT_GT(entries.size(), 2u);
  ::unsetenv("KORVALEN_TEST_USER_SET");
  ::unsetenv("KORVALEN_TEST_OWN_LONGER");
}

}  // namespace
}  // namespace korvalen::platform
