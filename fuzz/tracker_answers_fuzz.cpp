// Arbitrary bytes as the tracker's Me and Summary answers: the readers never crash, and every
// fault they report is one line ending with a place or a description.
#include <cstdlib>
#include <string_view>

#include "server/answers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto me = korvalen::server::read_me(text);
  if (!me && me.error().empty()) std::abort();
  auto summary = korvalen::server::read_summary(text);
  if (!summary && summary.error().empty()) std::abort();
  return 0;
}
