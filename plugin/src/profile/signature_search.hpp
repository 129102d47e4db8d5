// Searching the executable sections of the loaded image for several byte patterns at once. The
// sections are copied through the checked reads in chunks small enough to stay in the cache
// while every pattern runs over them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lib/process.hpp"
#include "profile/byte_pattern.hpp"

namespace korvalen::plugin::profile {

struct PatternHits {
  std::size_t count = 0;     // counted up to the search's limit
  std::uint64_t first = 0;   // offset from the load address of the first match
};

// Matches of each pattern in the executable sections (from their start to their end, capped at
// the image size); a match lies wholly inside one section. Counting stops at `limit` per pattern.
std::vector<PatternHits> search_executable_sections(Process& process, const ExecutableImage& image,
                                                    std::span<const BytePattern> patterns,
                                                    std::size_t limit);

}  // namespace korvalen::plugin::profile
