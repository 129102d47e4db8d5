// Byte-pattern reading and the anchored search against the plain one.
#include "profile/byte_pattern.hpp"

#include <gtest/gtest.h>

#include <random>

#include "testing/elf_text.hpp"

namespace korvalen::plugin::profile {
namespace {

TEST(ParseBytePattern, TokensWildcardsAndFailures) {
  auto p = parse_byte_pattern(" 48 8D +5 ?? ? 0ff 00\t1 ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes, (std::vector<std::uint8_t>{0x48, 0x8d, 0x05, 0, 0, 0xff, 0, 1}));
  EXPECT_EQ(p->fixed, (std::vector<bool>{true, true, true, false, false, true, true, true}));
  for (const char* bad : {"100", "4g", "+", "???", "0x48", "48,8d", "-1"}) {
    EXPECT_FALSE(parse_byte_pattern(bad)) << bad;
  }
  auto empty = parse_byte_pattern("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes.empty());
}

std::vector<std::size_t> fast(const BytePattern& p, std::span<const std::uint8_t> data,
                              const ByteFrequencies& f) {
  std::vector<std::size_t> hits;
  search_pattern(compile_pattern(p, f), data, data.size(), [&](std::size_t at) {
    hits.push_back(at);
    return true;
  });
  return hits;
}

TEST(SearchPattern, FindsWhatThePlainSearchFindsOnRealCode) {
#if !KORVALEN_X86_64_HOST
  GTEST_SKIP()
      << "skipped: the host is not x86-64, so its system libraries hold no x86-64 code to search";
#endif
  auto libraries = test_support::system_code_libraries();
  ASSERT_FALSE(libraries.empty());
  auto code = test_support::read_elf_text(libraries.front());
  ASSERT_TRUE(code);
  std::span<const std::uint8_t> data(code->bytes.data(),
                                     std::min<std::size_t>(code->bytes.size(), 1 << 18));
  ByteFrequencies f = sample_frequencies(data);
  // Patterns cut from the code itself (so they match, often many times), with wildcards.
  std::mt19937 random(7);
  for (int round = 0; round < 30; ++round) {
    std::size_t at = random() % (data.size() - 32);
    std::size_t length = 1 + random() % 24;
    BytePattern p;
    for (std::size_t k = 0; k < length; ++k) {
      bool wild = random() % 3 == 0;
      p.bytes.push_back(wild ? 0 : data[at + k]);
      p.fixed.push_back(!wild);
    }
    EXPECT_EQ(fast(p, data, f), search_pattern_plain(p, data)) << round;
  }
  // Matches at the very start and the very end, and a pattern of wildcards only.
  BytePattern tail{{data[data.size() - 2], data[data.size() - 1]}, {true, true}};
  EXPECT_EQ(fast(tail, data, f), search_pattern_plain(tail, data));
  BytePattern wild{{0, 0}, {false, false}};
  std::vector<std::uint8_t> small(100, 1);
  EXPECT_EQ(fast(wild, small, f).size(), 99u);
}

TEST(SearchPattern, BothVectorScansGiveEveryAnchorPosition) {
#if !KORVALEN_X86_64_HOST
  GTEST_SKIP()
      << "skipped: the host is not x86-64, so its system libraries hold no x86-64 code to search";
#endif
  auto code = test_support::read_elf_text(test_support::system_code_libraries().front());
  ASSERT_TRUE(code);
  const std::uint8_t* data = code->bytes.data();
  const std::size_t positions = 1 << 16;
  ASSERT_GT(code->bytes.size(), positions + 100);
  std::vector<std::uint32_t> expected, out(positions);
  for (std::uint32_t p = 0; p < positions; ++p) {
    if (data[p + 3] == 0x8d && data[p + 9] == 0x89) expected.push_back(p);
  }
  ASSERT_FALSE(expected.empty());
  std::size_t n = detail::candidates_sse2(data, positions, 3, 0x8d, 9, 0x89, out.data());
  EXPECT_EQ(std::vector<std::uint32_t>(out.begin(), out.begin() + n), expected);
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    n = detail::candidates_avx2(data, positions, 3, 0x8d, 9, 0x89, out.data());
    EXPECT_EQ(std::vector<std::uint32_t>(out.begin(), out.begin() + n), expected);
  }
}

}  // namespace
}  // namespace korvalen::plugin::profile
