// Chunked multi-pattern search of the executable sections; see signature_search.hpp.
#include "profile/signature_search.hpp"

#include <algorithm>

namespace korvalen::plugin::profile {

std::vector<PatternHits> search_executable_sections(Process& process, const ExecutableImage& image,
                                                    std::span<const BytePattern> patterns,
                                                    std::size_t limit) {
  std::vector<PatternHits> hits(patterns.size());
  std::size_t longest = 0;
  for (const auto& p : patterns) longest = std::max(longest, p.bytes.size());
  if (longest == 0) return hits;

  constexpr std::size_t kChunk = 256 * 1024;
  std::vector<std::uint8_t> buffer(kChunk + longest);
  std::vector<CompiledPattern> compiled;
  bool sampled = false;

  for (const auto& section : image.sections) {
    if (!section.executable) continue;
    std::uint64_t start = section.address - image.base;
    std::uint64_t end = std::min(start + section.size, image.size);
    for (std::uint64_t at = start; at < end; at += kChunk) {
      // Each chunk carries the next pattern length of bytes so a match across its end is seen.
      std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + longest - 1,
                                                                          end - at));
      if (!process.read(image.base + at, buffer.data(), size)) continue;
      if (!sampled) {
        // Rare anchor bytes are chosen from the code actually searched.
        ByteFrequencies frequencies = sample_frequencies({buffer.data(), size});
        for (const auto& p : patterns) compiled.push_back(compile_pattern(p, frequencies));
        sampled = true;
      }
      std::span<const std::uint8_t> data(buffer.data(), size);
      std::size_t starts = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - at));
      for (std::size_t k = 0; k < compiled.size(); ++k) {
        PatternHits& h = hits[k];
        if (h.count >= limit) continue;
        search_pattern(compiled[k], data, starts, [&](std::size_t position) {
          if (h.count == 0) h.first = at + position;
          ++h.count;
          return h.count < limit;
        });
      }
    }
  }
  return hits;
}

}  // namespace korvalen::plugin::profile
