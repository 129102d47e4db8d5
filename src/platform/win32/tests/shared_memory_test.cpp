// File mappings as the game plugin makes them: one created by another Windows process is read
// through a copy, vanishes with that process, and a mapping smaller than the view is refused.
#include <algorithm>
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/shared_memory.hpp"
#include "platform/win32/tests/windows_test_support.hpp"

namespace korvalen::platform {
namespace {

using namespace std::chrono_literals;
using win32::test_support::Child;
using win32::test_support::TempFolder;

std::string unique(const char* tag) {
  return "Local\\KorvalenShmTest-" + std::to_string(GetCurrentProcessId()) + "-" + tag;
}

TEST(WindowsSharedMemory, AMappingOfAnotherProcessIsCopiedAndGoneWithIt) {
  std::string name = unique("other");
  std::array<std::uint8_t, 32768> copy{};
  {
    Child holder(
        win32::test_support::quoted(win32::test_support::beside_tests(L"mapping_holder.exe")) +
        L" " + win32::wide(name) + L" 32768");
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.read_line(), "ready");
    auto copied = copy_shared_memory(name, copy);
    ASSERT_TRUE(copied.has_value()) << copied.error();
    for (std::size_t i : {0u, 1u, 4399u, 32767u})
      EXPECT_EQ(copy[i], static_cast<std::uint8_t>(i * 7 + 1)) << i;
    // No handle or view of ours keeps the mapping: once its holder ends, it is gone.
    holder.close_input();
    EXPECT_EQ(holder.wait(30s), 0u);
  }
  auto gone = copy_shared_memory(name, copy);
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().find("(os error 2)"), std::string::npos) << gone.error();
}

TEST(WindowsSharedMemory, CreatorsBytesAreSeenAndSmallMappingsRefused) {
  std::string name = unique("own");
  {
    auto memory = SharedMemory::create(name, 32768);
    ASSERT_TRUE(memory.has_value()) << memory.error();
    EXPECT_EQ(memory->bytes()[100], 0);
    memory->bytes()[4399] = 0xAB;
    std::array<std::uint8_t, 4400> copy{};
    ASSERT_TRUE(copy_shared_memory(name, copy).has_value());
    EXPECT_EQ(copy[4399], 0xAB);
    memory->bytes()[4399] = 0xCD;
    EXPECT_EQ(copy[4399], 0xAB);  // a copy, not a view
    SharedMemory moved = std::move(*memory);
    ASSERT_TRUE(copy_shared_memory(name, copy).has_value());
    EXPECT_EQ(copy[4399], 0xCD);
  }
  std::array<std::uint8_t, 16> small{};
  EXPECT_FALSE(copy_shared_memory(name, small).has_value());

  auto tiny = SharedMemory::create(unique("tiny"), 1000);
  ASSERT_TRUE(tiny.has_value());
  std::array<std::uint8_t, 1000> fits{};
  EXPECT_TRUE(copy_shared_memory(unique("tiny"), fits).has_value());
  std::array<std::uint8_t, 4400> larger{};
  auto refused = copy_shared_memory(unique("tiny"), larger);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("smaller"), std::string::npos) << refused.error();
  for (const char* bad : {"", "Local\\", "Local\\a/b", "Local\\a\\b", "Global\\x"})
    EXPECT_FALSE(copy_shared_memory(bad, fits).has_value()) << bad;
}

// Wine keeps the size of memory backed by the paging file in whole pages only, so there no reader
// can tell a mapping a few bytes short; Windows keeps the size its creator asked for.
bool sizes_kept_in_whole_pages() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A mapping short of the view by less than a page shows zeros in the view's last page; those are
// no bytes of its creator, and the copy is refused as a longer shortfall is.
TEST(WindowsSharedMemory, AMappingShortByLessThanAPageIsRefused) {
  TempFolder dir;
  auto file_path = dir / "telemetry.bin";
  ASSERT_TRUE(write_file(file_path, std::string(4000, 'x')).has_value());
  HANDLE file = CreateFileW(file_path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string file_name = unique("file-backed");
  HANDLE file_mapping =
      CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, win32::wide(file_name).c_str());
  ASSERT_NE(file_mapping, nullptr);
  auto paged = SharedMemory::create(unique("paged"), 4000);
  ASSERT_TRUE(paged.has_value()) << paged.error();

  struct Case {
    std::string name;
    bool checked;
  } cases[] = {{file_name, true}, {unique("paged"), !sizes_kept_in_whole_pages()}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> exact(4000), within_a_page(4096);
    EXPECT_TRUE(copy_shared_memory(c.name, exact).has_value()) << c.name;
    if (!c.checked) continue;
    auto refused = copy_shared_memory(c.name, within_a_page);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_NE(refused.error().find("smaller"), std::string::npos) << refused.error();
  }
  CloseHandle(file_mapping);
  CloseHandle(file);
}

// A creator that reserves its memory and commits pages as it fills them (SEC_RESERVE): a page
// only reserved faults when read, so a copy that reaches one is refused rather than ending the
// reader, and the pages once committed are read. (Wine reads zeros there rather than faulting,
// and tells the pages reserved all the same.)
TEST(WindowsSharedMemory, PagesOnlyReservedAreNotRead) {
  std::string name = unique("reserved");
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE,
                                      0, 32768, win32::wide(name).c_str());
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 32768));
  ASSERT_NE(view, nullptr);
  std::vector<std::uint8_t> one_page(4096), snapshot(4400);

  struct Step {
    std::size_t committed;  // bytes from the start
    bool page_read, snapshot_read;
  } steps[] = {{0, false, false}, {4096, true, false}, {8192, true, true}};
  for (const auto& step : steps) {
    if (step.committed > 0) {
      ASSERT_NE(VirtualAlloc(view, step.committed, MEM_COMMIT, PAGE_READWRITE), nullptr);
      view[100] = 0x5A;
      view[step.committed - 1] = 0xA5;
    }
    for (auto* copy : {&one_page, &snapshot}) {
      std::fill(copy->begin(), copy->end(), 0);
      bool expected = copy == &one_page ? step.page_read : step.snapshot_read;
      auto copied = copy_shared_memory(name, *copy);
      ASSERT_EQ(copied.has_value(), expected) << step.committed << " " << copy->size();
      if (copied) {
        EXPECT_EQ((*copy)[100], 0x5A);
      } else {
        EXPECT_NE(copied.error().find("not committed"), std::string::npos) << copied.error();
      }
    }
  }
  EXPECT_EQ(snapshot[4095], 0xA5);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

}  // namespace
}  // namespace korvalen::platform
