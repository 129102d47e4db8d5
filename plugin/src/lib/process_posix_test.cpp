// The host process: checked access that fails instead of crashing, and game calls in the
// Windows x64 convention.
#include "lib/process_posix.hpp"

#include <gtest/gtest.h>

namespace korvalen::plugin {
namespace {

__attribute__((ms_abi)) std::uint64_t weigh(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                            std::uint64_t d, std::uint64_t e, std::uint64_t f) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f;
}

TEST(HostProcess, CheckedReadsAndWrites) {
  HostProcess process;
  std::uint64_t word = 0x1122334455667788;
  auto address = reinterpret_cast<std::uint64_t>(&word);
  EXPECT_EQ(read_value<std::uint64_t>(process, address), word);
  std::uint32_t value = 7;
  ASSERT_TRUE(process.write(address, &value, sizeof value));
  EXPECT_EQ(word, 0x1122334400000007u);
  EXPECT_FALSE(read_value<std::uint64_t>(process, 8));  // unmapped page
  EXPECT_FALSE(process.write(8, &value, sizeof value));
  static const std::uint32_t constant = 5;  // read-only data
  EXPECT_FALSE(process.write(reinterpret_cast<std::uint64_t>(&constant), &value, sizeof value));
}

TEST(HostProcess, CallsWithTheWindowsConvention) {
  HostProcess process;
  auto address = reinterpret_cast<std::uint64_t>(&weigh);
  const std::uint64_t args[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(process.call(address, args), 654321u);
  EXPECT_EQ(process.call(address, std::span(args, 2)), 21u);
}

TEST(HostProcess, ModulesWithoutLetterCase) {
  HostProcess process;
  process.modules = {"Core_Ets2mp.dll"};
  EXPECT_TRUE(process.module_loaded("core_ets2mp.DLL"));
  EXPECT_FALSE(process.module_loaded("core_atsmp.dll"));
}

}  // namespace
}  // namespace korvalen::plugin
