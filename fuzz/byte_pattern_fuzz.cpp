// libFuzzer target: the byte-pattern reader, and the anchored search of what it accepts against
// the plain search over the input itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profile/byte_pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvalen::plugin::profile;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pattern = parse_byte_pattern(text);
  if (!pattern) return 0;
  std::span<const std::uint8_t> haystack(data, size);
  auto plain = search_pattern_plain(*pattern, haystack);
  std::vector<std::size_t> fast;
  search_pattern(compile_pattern(*pattern, sample_frequencies(haystack)), haystack, size,
                 [&](std::size_t at) {
                   fast.push_back(at);
                   return true;
                 });
  if (fast != plain) std::abort();
  return 0;
}
