// A stamp tells a rewrite apart however the file changed: in size, only in its write time, or in
// neither.
#include "platform/file_stamp.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::platform {
namespace {

TEST(FileStamp, ChangesWithTheSizeOrTheWriteTime) {
  test_support::TempDir dir;
  const auto path = dir / "game.sii";
  ASSERT_TRUE(write_file(path, "SiiNunit 1").has_value());
  auto first = file_stamp(path);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->size, 10u);
  EXPECT_EQ(file_stamp(path), first);

  // The same size, written an hour earlier as a clock would say.
  ASSERT_TRUE(write_file(path, "SiiNunit 2").has_value());
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  auto rewritten = file_stamp(path);
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->size, first->size);
  EXPECT_NE(rewritten->modified, first->modified);

  ASSERT_TRUE(write_file(path, "SiiNunit 22").has_value());
  EXPECT_EQ(file_stamp(path)->size, 11u);

  EXPECT_FALSE(file_stamp(dir / "absent.sii").has_value());
}

// A game that writes its save anew and moves it over the old one, with the same length, within
// the same tick of a coarse clock: the size and the write time say nothing, the stamp still does.
TEST(FileStamp, ChangesWithARewriteOfTheSameSizeAndWriteTime) {
  test_support::TempDir dir;
  const auto path = dir / "game.sii";
  ASSERT_TRUE(write_file(path, "SiiNunit 1").has_value());
  auto first = file_stamp(path);
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto written_at = std::filesystem::last_write_time(path);

  ASSERT_TRUE(write_file(dir / "game.sii.new", "SiiNunit 2").has_value());
  ASSERT_TRUE(replace_file(dir / "game.sii.new", path).has_value());
  std::filesystem::last_write_time(path, written_at);
  auto rewritten = file_stamp(path);
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
  EXPECT_EQ(rewritten->size, first->size);
  EXPECT_NE(rewritten, first);
}

}  // namespace
}  // namespace korvalen::platform
