// Tests of the game-memory views over real memory with unreadable pages.
#include "economy/game_memory.hpp"

#include <gtest/gtest.h>

#include "economy/testing/synthetic_economy.hpp"
#include "economy/testing/vm_process.hpp"

namespace korvalen::plugin::economy {
namespace {

using test_support::Arena;
using test_support::put;

TEST(GameMemory, TokensDecodeLeastSignificantDigitFirst) {
  EXPECT_EQ(decode_token(0), std::string(1, '\0'));
  EXPECT_EQ(decode_token(1), "0");
  EXPECT_EQ(decode_token(11), "a");
  EXPECT_EQ(decode_token(37), "_");
  EXPECT_EQ(decode_token(11 + 12 * 38), "ab");
  EXPECT_EQ(decode_token(test_support::encode_token("calais")), "calais");
  EXPECT_EQ(decode_token(~0ull).size(), 13u);  // 38^12 < 2^64 < 38^13
}

TEST(GameMemory, ArraysSkipNullsAndRefuseOverCapOrUnreadableData) {
  Arena arena(1 << 16);
  test_support::VmProcess process;
  const std::uint64_t holder = arena.allocate(0x40);
  const std::uint64_t data = arena.allocate(4 * 8);
  put(data, std::uint64_t{5});
  put(data + 16, std::uint64_t{7});
  const auto read_with = [&](std::uint64_t pointer, std::uint64_t count) {
    put(holder + 0x10 + 8, pointer);
    put(holder + 0x10 + 0x10, count);
    return read_game_array(process, ObjectBytes(process, holder, 0, 0x28), 0x10);
  };
  EXPECT_EQ(read_with(data, 3), (std::vector<std::uint64_t>{5, 7}));
  EXPECT_EQ(read_with(0, 0), std::vector<std::uint64_t>{});
  EXPECT_FALSE(read_with(data, 100'001));
  EXPECT_FALSE(read_with(arena.unreadable(), 2));
  // The header itself unreadable.
  EXPECT_FALSE(read_game_array(process, ObjectBytes(process, arena.unreadable(), 0, 0x28), 0x10));
}

TEST(GameMemory, SpanFallsBackToFieldsWhenItCrossesIntoAHole) {
  Arena arena(3 * Arena::kPage);
  test_support::VmProcess process;
  // An object whose span runs into the unreadable last page: its fields before the hole are
  // still read, those inside fail.
  const std::uint64_t hole = arena.unreadable() - 0x40;
  const std::uint64_t object = hole - 0x10;
  put(object, std::uint64_t{42});
  const ObjectBytes bytes(process, object, 0, 0x40);
  EXPECT_EQ(bytes.get<std::uint64_t>(0), 42u);
  EXPECT_FALSE(bytes.get<std::uint64_t>(0x20));
}

TEST(GameMemory, TextsAreCappedAndTakenFromTheSpanWhenInside) {
  Arena arena(1 << 16);
  test_support::VmProcess process;
  const std::string long_text(300, 'x');
  const std::uint64_t text = arena.allocate(long_text.size());
  std::memcpy(reinterpret_cast<void*>(text), long_text.data(), long_text.size());
  EXPECT_EQ(read_game_text(process, text, 300)->size(), 256u);
  EXPECT_FALSE(read_game_text(process, arena.unreadable(), 4));
  EXPECT_EQ(read_game_text(process, 0, 0), "");

  const ObjectBytes holder(process, text, 0, 0x40);
  const std::size_t before = process.reads;
  EXPECT_EQ(read_game_text(process, text + 8, 8, &holder), "xxxxxxxx");
  EXPECT_EQ(process.reads, before);
}

}  // namespace
}  // namespace korvalen::plugin::economy
