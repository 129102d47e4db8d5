// Arbitrary JSON as a queued event: no crash, and an accepted event reads back from its own text.
#include <cstdlib>
#include <string_view>

#include "client_state/client_event.hpp"
#include "json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto value =
      korvalen::json::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto event = korvalen::read_event(*value);
  if (!event) return 0;
  auto text = korvalen::event_json(*event);
  auto reread = korvalen::read_event(*korvalen::json::parse_strict(text));
  if (!reread) std::abort();
  return 0;
}
