// Files on Windows: UTF-8 names, paths past 260 characters, reads of any size, a replace that
// waits out a program holding the target for a moment, and one refused while the target stays
// in use, with the system's own text.
#include <gtest/gtest.h>

#include "platform/files.hpp"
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

}  // namespace
}  // namespace korvalen::platform
