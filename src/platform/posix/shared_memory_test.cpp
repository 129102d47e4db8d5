// The named shared memory as the tracker and the fixtures use it: copies see the writer's bytes,
// the memory vanishes with its creator, and a memory too small for the view is refused.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shared_memory.hpp"

namespace korvalen::platform {
namespace {

std::string unique(const char* tag) {
  return "Local\\KorvalenShmTest-" + std::to_string(::getpid()) + "-" + tag;
}

TEST(SharedMemory, CopySeesTheCreatorsBytesAndNothingOnceItIsGone) {
  std::string name = unique("copy");
  std::string object = name.substr(6);
  {
    auto memory = SharedMemory::create(name, 32768);
    ASSERT_TRUE(memory.has_value()) << memory.error();
    EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + object));
    auto bytes = memory->bytes();
    ASSERT_EQ(bytes.size(), 32768u);
    EXPECT_EQ(bytes[100], 0);  // a new memory starts zeroed
    bytes[0] = 1;
    bytes[4399] = 0xAB;

    std::array<std::uint8_t, 4400> copy{};
    ASSERT_TRUE(copy_shared_memory(name, copy).has_value());
    EXPECT_EQ(copy[0], 1);
    EXPECT_EQ(copy[4399], 0xAB);

    // A copy is a snapshot: later writes do not reach it, the next copy sees them.
    bytes[0] = 2;
    EXPECT_EQ(copy[0], 1);
    ASSERT_TRUE(copy_shared_memory(name, copy).has_value());
    EXPECT_EQ(copy[0], 2);

    // Opening the same name again reaches the same memory.
    auto again = SharedMemory::create(name, 32768);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->bytes()[4399], 0xAB);
    SharedMemory moved = std::move(*again);
    EXPECT_EQ(moved.bytes()[0], 2);
    // `moved` lets go first and removes the name, as the last holder does on Windows.
  }
  std::array<std::uint8_t, 16> copy{};
  EXPECT_FALSE(copy_shared_memory(name, copy).has_value());
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + object));
}

TEST(SharedMemory, RefusesViewsLargerThanTheMemoryAndBadNames) {
  std::string name = unique("small");
  auto memory = SharedMemory::create(name, 1000);
  ASSERT_TRUE(memory.has_value());
  std::array<std::uint8_t, 4400> copy{};
  auto refused = copy_shared_memory(name, copy);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("smaller"), std::string::npos);
  std::array<std::uint8_t, 1000> fits{};
  EXPECT_TRUE(copy_shared_memory(name, fits).has_value());
  // Short by less than a page: still short.
  for (std::size_t size : {1001u, 4096u}) {
    std::vector<std::uint8_t> within_a_page(size);
    EXPECT_FALSE(copy_shared_memory(name, within_a_page).has_value()) << size;
  }

  auto missing = copy_shared_memory(unique("never-created"), fits);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("No such file"), std::string::npos);
  for (const char* bad : {"", "Local\\", "Local\\a/b", "Local\\a\\b", "../etc"})
    EXPECT_FALSE(copy_shared_memory(bad, fits).has_value()) << bad;
}

}  // namespace
}  // namespace korvalen::platform
