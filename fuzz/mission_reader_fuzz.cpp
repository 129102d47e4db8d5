// Arbitrary bytes as the dispatcher list answer: no crash.
#include <string_view>

#include "dispatcher/mission_json.hpp"
#include "json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto value =
      korvalen::json::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (value) (void)korvalen::dispatcher::read_dispatcher(*value);
  return 0;
}
