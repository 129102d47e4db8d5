// Byte-pattern reading and the anchored SSE2 search; see byte_pattern.hpp.
#include "profile/byte_pattern.hpp"

#include <emmintrin.h>
#include <immintrin.h>

#include <cstring>

#include "text/white_space.hpp"

namespace korvalen::plugin::profile {

std::optional<BytePattern> parse_byte_pattern(std::string_view text) {
  BytePattern pattern;
  for (std::string_view token : text::split_white_space(text)) {
    if (token == "?" || token == "??") {
      pattern.bytes.push_back(0);
      pattern.fixed.push_back(false);
      continue;
    }
    if (token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    unsigned value = 0;
    for (char ch : token) {
      int digit = (ch >= '0' && ch <= '9')   ? ch - '0'
                  : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                  : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                             : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
      if (value > 0xff) return std::nullopt;
    }
    pattern.bytes.push_back(static_cast<std::uint8_t>(value));
    pattern.fixed.push_back(true);
  }
  return pattern;
}

ByteFrequencies sample_frequencies(std::span<const std::uint8_t> sample) {
  ByteFrequencies f{};
  for (std::uint8_t b : sample) ++f[b];
  return f;
}

CompiledPattern compile_pattern(const BytePattern& pattern, const ByteFrequencies& frequencies) {
  CompiledPattern c;
  c.pattern = pattern;
  // The pair of fixed bytes least likely to agree by chance, assuming independence; bytes that
  // never occurred in the sample still count once so that ties prefer distinct positions.
  double best = 0;
  for (std::size_t i = 0; i < pattern.bytes.size(); ++i) {
    if (!pattern.fixed[i]) continue;
    double fi = frequencies[pattern.bytes[i]] + 1.0;
    if (!c.any_fixed) {
      c.any_fixed = true;
      c.first = c.second = i;
      best = fi * 1e12;
    }
    if (fi * 1e12 < best) {
      best = fi * 1e12;
      c.first = c.second = i;
    }
    for (std::size_t j = i + 1; j < pattern.bytes.size(); ++j) {
      if (!pattern.fixed[j]) continue;
      double score = fi * (frequencies[pattern.bytes[j]] + 1.0);
      // Neighbouring bytes of an instruction are strongly correlated; mildly prefer spread.
      if (j == i + 1) score *= 4;
      if (score < best) {
        best = score;
        c.first = i;
        c.second = j;
      }
    }
  }
  return c;
}

std::vector<std::size_t> search_pattern_plain(const BytePattern& pattern,
                                              std::span<const std::uint8_t> data) {
  std::vector<std::size_t> hits;
  const std::size_t n = pattern.bytes.size();
  if (n == 0 || data.size() < n) return hits;
  for (std::size_t p = 0; p + n <= data.size(); ++p) {
    std::size_t k = 0;
    while (k < n && (!pattern.fixed[k] || data[p + k] == pattern.bytes[k])) ++k;
    if (k == n) hits.push_back(p);
  }
  return hits;
}

namespace detail {

std::size_t candidates_sse2(const std::uint8_t* data, std::size_t positions, std::size_t first,
                            std::uint8_t first_byte, std::size_t second, std::uint8_t second_byte,
                            std::uint32_t* out) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(first_byte));
  const __m128i b = _mm_set1_epi8(static_cast<char>(second_byte));
  std::size_t n = 0;
  for (std::size_t p = 0; p < positions; p += 64) {
    std::uint64_t mask = 0;
    for (int block = 0; block < 4; ++block) {
      const std::uint8_t* at = data + p + block * 16;
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + second));
      __m128i both = _mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b));
      mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(both)))
              << (block * 16);
    }
    while (mask != 0) {
      out[n++] = static_cast<std::uint32_t>(p + static_cast<std::size_t>(__builtin_ctzll(mask)));
      mask &= mask - 1;
    }
  }
  return n;
}

__attribute__((target("avx2"))) std::size_t candidates_avx2(
    const std::uint8_t* data, std::size_t positions, std::size_t first, std::uint8_t first_byte,
    std::size_t second, std::uint8_t second_byte, std::uint32_t* out) {
  const __m256i a = _mm256_set1_epi8(static_cast<char>(first_byte));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(second_byte));
  std::size_t n = 0;
  for (std::size_t p = 0; p < positions; p += 64) {
    const std::uint8_t* at = data + p;
    __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + first));
    __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + second));
    __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 + first));
    __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 + second));
    auto low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x0, a), _mm256_cmpeq_epi8(y0, b))));
    auto high = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x1, a), _mm256_cmpeq_epi8(y1, b))));
    std::uint64_t mask = low | (static_cast<std::uint64_t>(high) << 32);
    while (mask != 0) {
      out[n++] = static_cast<std::uint32_t>(p + static_cast<std::size_t>(__builtin_ctzll(mask)));
      mask &= mask - 1;
    }
  }
  return n;
}

namespace {

using Candidates = std::size_t (*)(const std::uint8_t*, std::size_t, std::size_t, std::uint8_t,
                                   std::size_t, std::uint8_t, std::uint32_t*);

Candidates choose_candidates() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &candidates_avx2 : &candidates_sse2;
}

}  // namespace

std::size_t anchor_candidates(const std::uint8_t* data, std::size_t positions, std::size_t first,
                              std::uint8_t first_byte, std::size_t second, std::uint8_t second_byte,
                              std::uint32_t* out) {
  static const Candidates candidates = choose_candidates();
  return candidates(data, positions, first, first_byte, second, second_byte, out);
}

bool matches_at(const BytePattern& pattern, const std::uint8_t* at) {
  const std::size_t n = pattern.bytes.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (pattern.fixed[k] && at[k] != pattern.bytes[k]) return false;
  }
  return true;
}

}  // namespace detail
}  // namespace korvalen::plugin::profile
