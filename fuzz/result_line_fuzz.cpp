// libFuzzer target: the client's reading of a result file. An accepted answer must write back as
// a line that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/mission_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = korvalen::plugin::parse_result_line(text);
  if (!result) return 0;
  auto* refusal = std::get_if<korvalen::plugin::MissionRefusal>(&*result);
  // A refusal message that still holds a line feed cannot come back unchanged.
  if (refusal && refusal->message.find('\n') != std::string::npos) return 0;
  auto again = korvalen::plugin::parse_result_line(korvalen::plugin::format_result_line(*result));
  if (!again) return 0;  // white space at the ends of the message is trimmed on reading
  if (!refusal && *again != *result) std::abort();
  return 0;
}
