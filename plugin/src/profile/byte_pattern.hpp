// Byte patterns with wildcards ("48 8d 05 ? ? ? ?") and their search through machine code. The
// search must stay far below a frame's budget over a 60 MB executable: each pattern is reduced
// to its two rarest fixed bytes, compared sixteen positions at a time, and only the rare
// positions where both agree are compared in full.
#pragma once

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
// Writes to `out` every position p < `positions` (a multiple of 64) where both anchor bytes
// agree, in increasing order, and gives their count. Reads data[0, positions + max(first,
// second) + 64). Uses AVX2 where the processor and the system have it, SSE2 otherwise.
std::size_t anchor_candidates(const std::uint8_t* data, std::size_t positions, std::size_t first,
                              std::uint8_t first_byte, std::size_t second, std::uint8_t second_byte,
                              std::uint32_t* out);
// The two implementations, for tests; the AVX2 one only where the processor has it.
std::size_t candidates_sse2(const std::uint8_t* data, std::size_t positions, std::size_t first,
                            std::uint8_t first_byte, std::size_t second, std::uint8_t second_byte,
                            std::uint32_t* out);
std::size_t candidates_avx2(const std::uint8_t* data, std::size_t positions, std::size_t first,
                            std::uint8_t first_byte, std::size_t second, std::uint8_t second_byte,
                            std::uint32_t* out);
bool matches_at(const BytePattern& pattern, const std::uint8_t* at);
inline constexpr std::size_t kCandidateBlock = 4096;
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
    // Blocks of positions whose anchor loads stay inside the data.
    const std::size_t lead = std::max(c.first, c.second);
    std::uint32_t candidates[detail::kCandidateBlock];
    while (p + 64 <= starts && p + lead + 64 <= data.size()) {
      std::size_t block = std::min({detail::kCandidateBlock, starts - p, data.size() - lead - p}) &
                          ~std::size_t{63};
      std::size_t n =
          detail::anchor_candidates(base + p, block, c.first, b1, c.second, b2, candidates);
      for (std::size_t k = 0; k < n; ++k) {
        std::size_t at = p + candidates[k];
        if (detail::matches_at(c.pattern, base + at) && !on_match(at)) return;
      }
      p += block;
    }
  }
  for (; p < starts; ++p) {
    if (detail::matches_at(c.pattern, base + p) && !on_match(p)) return;
  }
}

}  // namespace korvalen::plugin::profile
