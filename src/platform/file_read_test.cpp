// The whole-file reads on every system: a missing file is told from one that is there but
// unreadable by the error itself, and both from one past the read's bound (a sparse terabyte
// among them), which is refused before anything is read; the large-file read fails as the plain
// one does. The
// write-beside-then-move leaves either the old target or the whole new one, and no temporary file.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_fixtures.hpp"
#include "platform/files.hpp"
#include "platform/large_file.hpp"
#include "platform/replace_written.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::platform {
namespace {

TEST(FileRead, MissingIsToldFromUnreadable) {
  test_support::TempDir dir;
  ASSERT_TRUE(write_file(dir / "file", "bytes").has_value());
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    std::filesystem::path path;
    bool missing;
    bool folder;
  };
  const Case cases[] = {
      {"missing file", dir / "nothing", true, false},
      {"missing folder on the path", dir / "no-folder" / "file", true, false},
      {"path through a regular file", dir / "file" / "inside", true, false},
      {"a folder given as a file", dir / "folder", false, true},
  };
  for (const auto& c : cases) {
    auto read = read_file(c.path);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().missing, c.missing) << c.name << ": " << read.error().text;
    EXPECT_EQ(read.error().folder, c.folder) << c.name << ": " << read.error().text;
    EXPECT_NE(read.error().code, 0) << c.name;
    EXPECT_NE(read.error().text.find(" (os error " + std::to_string(read.error().code) + ")"),
              std::string::npos)
        << c.name << ": " << read.error().text;
    // One read under both: the large-file read fails with the same text.
    auto large = read_large_file(c.path, [](std::string_view, std::size_t) {});
    ASSERT_FALSE(large.has_value()) << c.name;
    EXPECT_EQ(large.error(), read.error().text) << c.name;
  }
  EXPECT_EQ(read_file(dir / "file").value(), "bytes");
}

// A damaged disk shows a file of a terabyte; asking for a buffer of its size ended the client.
TEST(FileRead, AFilePastTheBoundIsRefusedBeforeItIsRead) {
  test_support::TempDir dir;
  ASSERT_TRUE(make_sparse_file(dir / "sparse", std::uint64_t{1} << 40).has_value());
  ASSERT_TRUE(write_file(dir / "small", "0123456789").has_value());
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::uint64_t most;
    bool too_large;
  };
  const Case cases[] = {
      {"a sparse terabyte, bound of any read", dir / "sparse", kMostFileBytes, true},
      {"a sparse terabyte, a small bound", dir / "sparse", 4096, true},
      {"one byte past the bound", dir / "small", 9, true},
      {"exactly the bound", dir / "small", 10, false},
      {"nothing allowed, nothing there", dir / "empty", 0, false},
  };
  ASSERT_TRUE(write_file(dir / "empty", "").has_value());
  for (const auto& c : cases) {
    auto read = read_file(c.path, c.most);
    auto large = read_large_file(
        c.path, [](std::string_view, std::size_t) {}, c.most);
    if (!c.too_large) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().text;
      EXPECT_EQ(read->size(), c.most) << c.name;
      ASSERT_TRUE(large.has_value()) << c.name << ": " << large.error();
      EXPECT_EQ(large->view(), *read) << c.name;
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_TRUE(read.error().too_large) << c.name;
    EXPECT_FALSE(read.error().missing || read.error().folder || read.error().in_use) << c.name;
    EXPECT_EQ(read.error().text,
              "fichier trop volumineux (plus de " + std::to_string(c.most) + " octets)");
    ASSERT_FALSE(large.has_value()) << c.name;
    EXPECT_EQ(large.error(), read.error().text) << c.name;
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "sparse"), std::uint64_t{1} << 40);
}

TEST(FileRead, LargeReadShowsEachChunkAndReturnsTheWholeFile) {
  test_support::TempDir dir;
  std::string big(1024 * 1024 + 13, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(write_file(dir / "save", big).has_value());
  std::vector<std::size_t> seen;
  std::vector<const char*> where;
  auto read = read_large_file(dir / "save", [&](std::string_view so_far, std::size_t size) {
    EXPECT_EQ(size, big.size());
    EXPECT_EQ(so_far, std::string_view(big).substr(0, so_far.size()));
    seen.push_back(so_far.size());
    where.push_back(so_far.data());
  });
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->view(), big);
  // The bytes stay where the chunks were read, through the moves of the result, and a block
  // loaded at the last byte finds zeros after it.
  const PaddedBytes moved = std::move(*read);
  EXPECT_TRUE(std::all_of(where.begin(), where.end(),
                          [&](const char* at) { return at == moved.view().data(); }));
  EXPECT_EQ(std::string_view(moved.view().data() + big.size(), PaddedBytes::kPadding),
            std::string(PaddedBytes::kPadding, '\0'));
  ASSERT_GT(seen.size(), 1u) << "read in chunks";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), big.size());
  EXPECT_EQ(read_file(dir / "save").value(), big);
}

TEST(ReplaceWritten, TheTargetIsOldOrWholeNewAndNoTemporaryStays) {
  test_support::TempDir dir;
  const auto refuse = []() -> std::expected<void, std::string> {
    return std::unexpected(std::string("changed meanwhile"));
  };
  struct Case {
    const char* name;
    std::filesystem::path temporary;
    BeforeReplace before_replace;
    bool target_is_folder;
    const char* error;  // null when the replace goes through
    TemporaryOnFailure temporary_on_failure = TemporaryOnFailure::removed;
  };
  const Case cases[] = {
      {"replaced", dir / "target.tmp", {}, false, nullptr},
      {"checked, then replaced", dir / "target.tmp",
       [] { return std::expected<void, std::string>(); }, false, nullptr},
      {"refused by the check", dir / "target.tmp", refuse, false, "changed meanwhile"},
      {"temporary not writable", dir / "no-folder" / "target.tmp", {}, false, ""},
      {"target not replaceable", dir / "target.tmp", {}, true, ""},
      {"not replaceable, temporary kept",
       dir / "target.tmp",
       {},
       true,
       "",
       TemporaryOnFailure::kept},
  };
  for (const auto& c : cases) {
    const auto target = dir / "target";
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
    if (c.target_is_folder) {
      std::filesystem::create_directory(target);
      ASSERT_TRUE(write_file(target / "inside", "old").has_value());
    } else {
      ASSERT_TRUE(write_file(target, "old").has_value());
    }
    const std::string_view pieces[] = {"ne", "", "w"};
    auto done =
        replace_with_written(target, pieces, c.temporary, c.before_replace, c.temporary_on_failure);
    if (c.temporary_on_failure == TemporaryOnFailure::kept) {
      EXPECT_EQ(read_file(c.temporary).value_or("<missing>"), "new") << c.name;
      std::filesystem::remove(c.temporary, ignored);
    } else {
      EXPECT_FALSE(std::filesystem::exists(c.temporary)) << c.name;
    }
    if (!c.error) {
      ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error();
      EXPECT_EQ(read_file(target).value(), "new") << c.name;
      continue;
    }
    ASSERT_FALSE(done.has_value()) << c.name;
    if (*c.error)
      EXPECT_EQ(done.error(), c.error) << c.name;
    else
      EXPECT_NE(done.error().find("(os error "), std::string::npos)
          << c.name << ": " << done.error();
    auto kept = c.target_is_folder ? target / "inside" : target;
    EXPECT_EQ(read_file(kept).value(), "old") << c.name;
  }
}

}  // namespace
}  // namespace korvalen::platform
