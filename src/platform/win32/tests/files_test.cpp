// Files on Windows: UTF-8 names, paths past 260 characters, reads of any size, a replace that
// waits out a program holding the target for a moment, and one refused while the target stays
// in use, with the system's own text; what a replace keeps of the target, and leftovers that
// CREATE_ALWAYS would refuse.
#include <gtest/gtest.h>

#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "platform/replace_written.hpp"
#include "platform/win32/files.hpp"
#include "platform/win32/tests/windows_test_support.hpp"

namespace korvalen::platform {
namespace {

using namespace std::chrono_literals;
using win32::test_support::Child;
using win32::test_support::quoted;
using win32::test_support::TempFolder;

std::filesystem::path long_folder(const TempFolder& dir) {
  auto path = dir.path();
  for (int i = 0; path.wstring().size() < 320; ++i) path /= std::string(40, 'a' + i);
  std::filesystem::create_directories(win32::long_path(path));
  return path;
}

TEST(WindowsFiles, WriteReadAndReplaceWithUnicodeNamesAndLongPaths) {
  TempFolder dir;
  for (const auto& folder : {dir.path() / std::u8string(u8"Été ü 東京"), long_folder(dir)}) {
    std::filesystem::create_directories(win32::long_path(folder));
    auto target = folder / std::u8string(u8"état.json");
    auto temporary = folder / std::u8string(u8"état.json.tmp");
    ASSERT_TRUE(write_file(target, "old").has_value());
    std::string big(100000, 'n');
    std::string_view pieces[] = {std::string_view(big).substr(0, 70000), "",
                                 std::string_view(big).substr(70000)};
    ASSERT_TRUE(write_file(temporary, pieces).has_value());
    auto replaced = replace_file(temporary, target);
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(read_file(target).value(), std::string(100000, 'n'));
    EXPECT_FALSE(read_file(temporary).has_value());
  }
  auto missing = replace_file(dir / "nothing", dir / "a");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

// Sizes around the read's own pieces: the whole file comes back, however its size falls.
TEST(WindowsFiles, EveryFileIsReadWhole) {
  TempFolder dir;
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, (3u << 20) + 5u}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + size);
    auto path = dir / ("file-" + std::to_string(size));
    ASSERT_TRUE(write_file(path, bytes).has_value());
    auto read = read_file(path);
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_TRUE(*read == bytes) << size << ": " << read->size();
  }
}

// Another program (a virus scanner, the indexer) holds the target open without delete sharing
// and lets it go while the replace is being refused: the replace waits and then succeeds.
TEST(WindowsFiles, ATargetHeldForAMomentIsReplacedOnceLetGo) {
  TempFolder dir;
  auto target = dir.path() / std::u8string(u8"état.json");
  ASSERT_TRUE(write_file(target, "old").has_value());
  ASSERT_TRUE(write_file(dir / "new.tmp", "new").has_value());
  Child holder(quoted(win32::test_support::beside_tests(L"file_holder.exe")) + L" " +
               quoted(target));
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.read_line(), "held");
  int refusals = 0;
  // The holder lets go at the first refusal; the patience is far beyond what that takes.
  auto replaced = win32::replace_file_patiently(dir / "new.tmp", target, 120s, [&] {
    if (++refusals == 1) {
      holder.close_input();
      EXPECT_EQ(holder.read_line(), "released");
    }
  });
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_GE(refusals, 1);
  EXPECT_EQ(holder.wait(30s), 0u);
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "new.tmp"));
}

// A target the player marked read-only is replaced, and the new file keeps the mark.
TEST(WindowsFiles, AReadOnlyTargetIsReplacedAndStaysReadOnly) {
  TempFolder dir;
  auto target = dir / "config.cfg";
  ASSERT_TRUE(write_file(target, "old").has_value());
  ASSERT_TRUE(SetFileAttributesW(target.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(write_file(dir / "new.tmp", "new").has_value());
  auto replaced = replace_file(dir / "new.tmp", target);
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(read_file(target).value(), "new");
  DWORD attributes = GetFileAttributesW(target.wstring().c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u) << attributes;
  SetFileAttributesW(target.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);  // for the clean-up
}

// The target is held the way a running program holds a file it uses.
TEST(WindowsFiles, ATargetInUseIsNotReplacedAndTheSystemSaysWhy) {
  TempFolder dir;
  auto target = dir / "in-use.dll";
  ASSERT_TRUE(write_file(target, "old").has_value());
  ASSERT_TRUE(write_file(dir / "new.tmp", "new").has_value());
  HANDLE held = CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto refused = replace_file(dir / "new.tmp", target);
  CloseHandle(held);
  ASSERT_FALSE(refused.has_value());
  // The system's sentence, then its code.
  EXPECT_GT(refused.error().find(" (os error "), 5u) << refused.error();
  EXPECT_TRUE(refused.error().find("(os error 5)") != std::string::npos ||
              refused.error().find("(os error 32)") != std::string::npos)
      << refused.error();
  EXPECT_EQ(read_file(target).value(), "old");
  EXPECT_TRUE(replace_file(dir / "new.tmp", target).has_value());  // free again
  EXPECT_EQ(read_file(target).value(), "new");
}

TEST(WindowsFiles, ALoadedLibraryIsNotReplaced) {
  TempFolder dir;
  auto library = dir / "scs-telemetry.dll";
  std::filesystem::copy_file(win32::test_support::beside_tests(L"scs-telemetry.dll"), library);
  HMODULE loaded = LoadLibraryW(library.wstring().c_str());
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(write_file(dir / "new.tmp", "new").has_value());
  auto refused = replace_file(dir / "new.tmp", library);
  FreeLibrary(loaded);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find(" (os error "), std::string::npos) << refused.error();
  EXPECT_NE(read_file(library).value(), "new");
}

// A file that is there but that another holder keeps from being read (opened without read
// sharing) is unreadable, never taken for a missing one.
TEST(WindowsFiles, AFileHeldFromReadingIsUnreadableNotMissing) {
  TempFolder dir;
  auto target = dir.path() / std::u8string(u8"état.json");
  ASSERT_TRUE(write_file(target, "bytes").has_value());
  HANDLE held = CreateFileW(target.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto read = read_file(target);
  CloseHandle(held);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, static_cast<int>(ERROR_SHARING_VIOLATION)) << read.error().text;
  EXPECT_FALSE(read.error().missing);
  EXPECT_FALSE(read.error().folder);
  EXPECT_TRUE(read.error().in_use);  // worth a second try a moment later
  EXPECT_EQ(read_file(target).value(), "bytes");
}

DWORD marks_of(const std::filesystem::path& path) {
  constexpr DWORD kMarks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? attributes : attributes & kMarks;
}

// A temporary file that a crash left read-only, hidden or marked as the system's is written anew
// without its marks (CREATE_ALWAYS refuses such a file on Windows, which as the administrator
// under Wine it does not: the marks' removal is what shows here), and the replace lands.
TEST(WindowsFiles, AMarkedLeftoverTemporaryIsWrittenAnew) {
  for (DWORD marks :
       {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
        DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}}) {
    TempFolder dir;
    const auto target = dir / "game.sii";
    const auto temporary = dir / "game.sii.korvalen.tmp";
    ASSERT_TRUE(write_file(target, "old").has_value());
    ASSERT_TRUE(write_file(temporary, "left by a crash").has_value());
    ASSERT_TRUE(SetFileAttributesW(temporary.wstring().c_str(), marks));
    ASSERT_EQ(marks_of(temporary), marks);

    auto rewritten = write_file(temporary, "again");
    ASSERT_TRUE(rewritten.has_value()) << marks << ": " << rewritten.error();
    EXPECT_EQ(marks_of(temporary), 0u) << marks;
    EXPECT_EQ(read_file(temporary).value(), "again") << marks;
    ASSERT_TRUE(SetFileAttributesW(temporary.wstring().c_str(), marks));

    auto replaced = replace_with_written(target, "placed", temporary);
    ASSERT_TRUE(replaced.has_value()) << marks << ": " << replaced.error();
    EXPECT_EQ(read_file(target).value(), "placed") << marks;
    EXPECT_EQ(marks_of(target), 0u) << marks;
    EXPECT_FALSE(std::filesystem::exists(temporary)) << marks;
  }
}

// A file put in place keeps the marks of the one it replaces (a save the player hid, a
// config.cfg kept read-only), or takes those of the file named; a target that is a link stays
// one, and the file it leads to gets the content.
TEST(WindowsFiles, AReplaceKeepsTheTargetsMarksAndLinks) {
  TempFolder dir;
  const auto hidden = dir / "game.sii";
  ASSERT_TRUE(write_file(hidden, "old").has_value());
  ASSERT_TRUE(SetFileAttributesW(hidden.wstring().c_str(),
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(replace_with_written(hidden, "new", dir / "game.sii.tmp").has_value());
  EXPECT_EQ(read_file(hidden).value(), "new");
  EXPECT_EQ(marks_of(hidden), DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY});
  const auto backup = dir / "game.sii.bak";
  ASSERT_TRUE(replace_with_written(backup, "new", dir / "game.sii.bak.tmp", {},
                                   TemporaryOnFailure::removed, hidden)
                  .has_value());
  EXPECT_EQ(marks_of(backup), DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY});
  for (const auto& path : {hidden, backup})
    SetFileAttributesW(path.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);  // for the clean-up

  std::filesystem::create_directory(dir / "kept");
  const auto kept = dir / "kept" / "save.sii";
  ASSERT_TRUE(write_file(kept, "old").has_value());
  const auto link = dir / "linked.sii";
  std::error_code refused;
  std::filesystem::create_symlink(kept, link, refused);
  if (refused || !(GetFileAttributesW(link.wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "no file link can be made here: " << refused.message();
  ASSERT_TRUE(replace_with_written(link, "new", dir / "linked.sii.tmp").has_value());
  EXPECT_NE(GetFileAttributesW(link.wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(read_file(kept).value(), "new");
}

// The game writes its save anew with the same length and moves it over the old one, and the
// write time comes out the same (or is set back): the stamp still tells.
TEST(WindowsFiles, AStampSeesARewriteOfTheSameSizeAndWriteTime) {
  TempFolder dir;
  const auto path = dir / "game.sii";
  ASSERT_TRUE(write_file(path, "SiiNunit 1").has_value());
  auto first = file_stamp(path);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(write_file(dir / "game.sii.new", "SiiNunit 2").has_value());
  ASSERT_TRUE(replace_file(dir / "game.sii.new", path).has_value());
  FILETIME written_at{static_cast<DWORD>(first->modified & 0xFFFFFFFF),
                      static_cast<DWORD>(static_cast<std::uint64_t>(first->modified) >> 32)};
  {
    win32::Handle file(CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
    ASSERT_TRUE(file.valid());
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written_at));
  }
  auto rewritten = file_stamp(path);
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
  EXPECT_EQ(rewritten->size, first->size);
  EXPECT_EQ(rewritten->modified, first->modified);
  EXPECT_NE(rewritten, first);
}

}  // namespace
}  // namespace korvalen::platform
