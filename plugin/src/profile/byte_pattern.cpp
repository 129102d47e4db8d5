// Byte-pattern reading and the anchored SSE2 search; see byte_pattern.hpp.
#include "profile/byte_pattern.hpp"

#include <cstring>

#include "lib/text.hpp"

namespace korvalen::plugin::profile {

std::optional<BytePattern> parse_byte_pattern(std::string_view text) {
  BytePattern pattern;
  for (std::string_view token : split_white_space(text)) {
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

bool matches_at(const BytePattern& pattern, const std::uint8_t* at) {
  const std::size_t n = pattern.bytes.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (pattern.fixed[k] && at[k] != pattern.bytes[k]) return false;
  }
  return true;
}

}  // namespace detail
}  // namespace korvalen::plugin::profile
