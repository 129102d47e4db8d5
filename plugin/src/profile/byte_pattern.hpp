// Byte patterns with wildcards ("48 8d 05 ? ? ? ?") and their search through machine code. The
// search must stay far below a frame's budget over a 60 MB executable: each pattern is reduced
// to its two rarest fixed bytes, compared sixteen positions at a time, and only the rare
// positions where both agree are compared in full.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvalen::plugin::profile {

struct BytePattern {
  std::vector<std::uint8_t> bytes;
  std::vector<bool> fixed;  // false = wildcard
};

// Tokens separated by white space: "?" or "??" for any byte, otherwise an unsigned 8-bit
// hexadecimal number (one optional "+", leading zeros allowed). None for anything else.
std::optional<BytePattern> parse_byte_pattern(std::string_view text);

// How often each byte value occurs in a sample of the code searched, to pick rare anchors.
using ByteFrequencies = std::array<std::uint32_t, 256>;
ByteFrequencies sample_frequencies(std::span<const std::uint8_t> sample);

// A pattern prepared for the search.
struct CompiledPattern {
  BytePattern pattern;
  std::size_t first = 0;   // position of the first anchor byte
  std::size_t second = 0;  // position of the second anchor byte (== first when only one fixed)
  bool any_fixed = false;
};
CompiledPattern compile_pattern(const BytePattern& pattern, const ByteFrequencies& frequencies);

// Calls on_match(position) for every position p < starts at which the pattern matches `data`
// (every position needs the whole pattern inside `data`); stops when on_match returns false.
template <typename OnMatch>
void search_pattern(const CompiledPattern& compiled, std::span<const std::uint8_t> data,
                    std::size_t starts, OnMatch&& on_match);

// The plain reference search: every position, every byte. Kept for tests and the benchmark.
std::vector<std::size_t> search_pattern_plain(const BytePattern& pattern,
                                              std::span<const std::uint8_t> data);

namespace detail {
// Bit i is set when both anchors agree for the position data + i, for 64 positions (SSE2, which
// every x86-64 processor has).
inline std::uint64_t anchor_mask(const std::uint8_t* data, std::size_t first,
                                 std::uint8_t first_byte, std::size_t second,
                                 std::uint8_t second_byte) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(first_byte));
  const __m128i b = _mm_set1_epi8(static_cast<char>(second_byte));
  std::uint64_t mask = 0;
  for (int block = 0; block < 4; ++block) {
    const std::uint8_t* at = data + block * 16;
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + second));
    __m128i both = _mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(both)))
            << (block * 16);
  }
  return mask;
}
bool matches_at(const BytePattern& pattern, const std::uint8_t* at);
}  // namespace detail

template <typename OnMatch>
void search_pattern(const CompiledPattern& c, std::span<const std::uint8_t> data,
                    std::size_t starts, OnMatch&& on_match) {
  const std::size_t length = c.pattern.bytes.size();
  if (length == 0 || data.size() < length) return;
  if (starts > data.size() - length + 1) starts = data.size() - length + 1;
  const std::uint8_t* base = data.data();
  std::size_t p = 0;
  if (c.any_fixed) {
    const std::uint8_t b1 = c.pattern.bytes[c.first];
    const std::uint8_t b2 = c.pattern.bytes[c.second];
    // Blocks of 64 positions whose anchor loads stay inside the data.
    const std::size_t reach = std::max(c.first, c.second) + 64;
    while (p + 64 <= starts && p + reach <= data.size()) {
      std::uint64_t mask = detail::anchor_mask(base + p, c.first, b1, c.second, b2);
      while (mask != 0) {
        std::size_t at = p + static_cast<std::size_t>(__builtin_ctzll(mask));
        mask &= mask - 1;
        if (detail::matches_at(c.pattern, base + at) && !on_match(at)) return;
      }
      p += 64;
    }
  }
  for (; p < starts; ++p) {
    if (detail::matches_at(c.pattern, base + p) && !on_match(p)) return;
  }
}

}  // namespace korvalen::plugin::profile
