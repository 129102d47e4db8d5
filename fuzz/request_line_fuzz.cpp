// libFuzzer target: the plugin's reading of a request file. Whatever it accepts must write back
// as a valid line that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/mission_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = korvalen::plugin::parse_request_line(text);
  if (!request) return 0;
  auto line = korvalen::plugin::format_request_line(*request);
  if (!line) std::abort();
  auto again = korvalen::plugin::parse_request_line(*line);
  if (!again || korvalen::plugin::format_request_line(*again) != line) std::abort();
  return 0;
}
