// What is at a path, the making of folders and the removal of files, with names in other scripts
// and paths past the 260 characters that plain Windows paths are held to: a Documents folder or
// a game library can lie that deep.
#include <gtest/gtest.h>

#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::platform {
namespace {

std::filesystem::path deep_folder(const std::filesystem::path& base) {
  auto path = base;
  for (char i = '0'; path.native().size() < 300; ++i)
    path /= std::u8string(u8"Bibliothèque Été 東京 ") + static_cast<char8_t>(i);
  return path;
}

TEST(FileSystem, DeepFoldersAndFilesAreMadeLookedAtAndRemoved) {
  test_support::TempDir dir;
  const auto deep = deep_folder(dir.path());
  ASSERT_GT(deep.native().size(), 300u);
  EXPECT_FALSE(is_folder(deep));
  auto made = make_folders(deep);
  ASSERT_TRUE(made.has_value()) << error_text(made.error());
  EXPECT_TRUE(make_folders(deep).has_value()) << "a folder already there";
  EXPECT_TRUE(make_folders(deep / "").has_value()) << "with a separator at the end";
  EXPECT_TRUE(is_folder(deep));
  EXPECT_FALSE(is_file(deep));
  EXPECT_FALSE(size_of_file(deep).has_value());

  const auto file = deep / std::u8string(u8"réglages.txt");
  ASSERT_TRUE(write_file(file, "12345").has_value());
  EXPECT_TRUE(is_file(file));
  EXPECT_FALSE(is_folder(file));
  EXPECT_EQ(size_of_file(file), 5u);
  // A file where a folder on the way belongs.
  auto blocked = make_folders(file / "plugins");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(error_text(blocked.error()).find(" (os error "), std::string::npos)
      << error_text(blocked.error());
  EXPECT_FALSE(blocked.error().message().empty());

  ASSERT_TRUE(remove_file(file).has_value());
  EXPECT_FALSE(is_file(file));
  EXPECT_FALSE(size_of_file(file).has_value());
  EXPECT_TRUE(remove_file(file).has_value()) << "nothing left to remove";
  EXPECT_TRUE(is_folder(deep));
}

}  // namespace
}  // namespace korvalen::platform
