// Files on POSIX: the unreadable cases that only this system shows (a file with no size that never
// ends among them), the flush of the folder that makes a replace survive a power cut, and the links
// and modes that a replace keeps.
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/posix/files_testing.hpp"
#include "platform/replace_written.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::platform {
namespace {

TEST(PosixFileRead, LinksAndPermissions) {
  test_support::TempDir dir;
  std::filesystem::create_symlink(dir / "loop", dir / "loop");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    const char* name;
    std::filesystem::path path;
    int code;
    bool missing;
  };
  const Case cases[] = {
      {"a link to itself", dir / "loop", ELOOP, false},
      {"a link to nothing", dir / "dangling", ENOENT, true},
  };
  for (const auto& c : cases) {
    auto read = read_file(c.path);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().code, c.code) << c.name << ": " << read.error().text;
    EXPECT_EQ(read.error().missing, c.missing) << c.name;
    EXPECT_FALSE(read.error().folder) << c.name;
  }

  // The administrator reads every file whatever its permissions: there is nothing to show then.
  if (::geteuid() == 0) GTEST_SKIP() << "run as root: a file without read permission still reads";
  ASSERT_TRUE(write_file(dir / "locked", "secret").has_value());
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  auto read = read_file(dir / "locked");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, EACCES) << read.error().text;
  EXPECT_FALSE(read.error().missing);
  EXPECT_FALSE(read.error().folder);
}

// A device or a pipe has no size to refuse up front: the read stops one byte past the bound.
TEST(PosixFileRead, AFileWithoutSizeIsReadNoFurtherThanTheBound) {
  auto read = read_file("/dev/zero", 100000);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().too_large) << read.error().text;
  EXPECT_EQ(read_file("/dev/null", 0).value_or("<refused>"), "");
}

TEST(PosixFiles, TheFolderIsFlushedAfterTheRename) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir / "data");
  const auto target = dir / "data" / "state.json";
  ASSERT_TRUE(write_file(target, "old").has_value());
  ASSERT_TRUE(write_file(dir / "data" / "state.json.tmp", "new").has_value());
  struct Sync {
    std::filesystem::path folder;
    std::string target_then;
  };
  std::vector<Sync> syncs;
  testing::watch_folder_syncs([&](const std::filesystem::path& folder) {
    syncs.push_back({folder, read_file(target).value_or("<missing>")});
  });
  auto replaced = replace_file(dir / "data" / "state.json.tmp", target);
  auto refused = replace_file(dir / "data" / "nothing", target);
  testing::watch_folder_syncs({});
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_FALSE(refused.has_value());
  // One flush, of the folder holding the new name, once the name is the new file's; a move that
  // failed changed no folder.
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].folder, dir / "data");
  EXPECT_EQ(syncs[0].target_then, "new");
}

// A file put in place through a link (a save kept on another drive, linked into the game's
// folder) stays reached through it: the link is still there and its file has the new content.
// The new file keeps the mode of the one it replaced, or takes the mode of the file named.
TEST(PosixFiles, AReplaceWritesThroughLinksAndKeepsTheMode) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link, what it holds
    const char* file;                                        // where the content lands
    const char* looks_of;                                    // none: the file's own
    fs::perms mode;
  };
  const Case cases[] = {
      {"a plain file", {}, "game.sii", nullptr, fs::perms::owner_read | fs::perms::owner_write},
      {"a link to a file elsewhere",
       {{"game.sii", "../kept/save.sii"}},
       "kept/save.sii",
       nullptr,
       fs::perms::owner_read | fs::perms::owner_write},
      {"a link to a link",
       {{"game.sii", "other.sii"}, {"other.sii", "../kept/save.sii"}},
       "kept/save.sii",
       nullptr,
       fs::perms::owner_all | fs::perms::group_read},
      {"a new file looking like another", {}, "game.sii.bak", "model", fs::perms::owner_read},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    fs::create_directories(dir / "save");
    fs::create_directories(dir / "kept");
    const fs::path file = dir / (fs::path(c.file).has_parent_path() ? "" : "save") / c.file;
    fs::path looks_of;
    if (c.looks_of) {
      looks_of = dir / c.looks_of;
      ASSERT_TRUE(write_file(looks_of, "model").has_value());
      fs::permissions(looks_of, c.mode);
    } else {
      ASSERT_TRUE(write_file(file, "old").has_value());
      fs::permissions(file, c.mode);
    }
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir / "save" / link);
    const fs::path target =
        dir / "save" / (c.links.empty() ? fs::path(c.file).filename() : fs::path(c.links[0].first));
    auto temporary = target;
    temporary += ".tmp";

    auto replaced =
        replace_with_written(target, "new", temporary, {}, TemporaryOnFailure::removed, looks_of);
    ASSERT_TRUE(replaced.has_value()) << c.name << ": " << replaced.error();
    EXPECT_EQ(read_file(file).value_or("<unreadable>"), "new") << c.name;
    for (const auto& [link, to] : c.links)
      EXPECT_EQ(fs::read_symlink(dir / "save" / link), to) << c.name;
    EXPECT_EQ(fs::status(file).permissions(), c.mode) << c.name;
    // No temporary file stays in either folder.
    for (const char* folder : {"save", "kept"})
      for (const auto& entry : fs::directory_iterator(dir / folder))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << c.name << ": " << entry.path();
  }
}

}  // namespace
}  // namespace korvalen::platform
