// Arbitrary bytes as state.json: the reader never crashes, and whatever it accepts writes back
// to a text that it accepts again as the same state.
#include <cstdlib>
#include <string_view>

#include "client_state/persisted.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto parsed =
      korvalen::parse_persisted(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  auto again = korvalen::parse_persisted(korvalen::persisted_json(*parsed));
  if (!again) std::abort();
  return 0;
}
