// Arbitrary bytes as the sign-in callback's request line: judging never crashes, and a line
// judged valid really carries "/callback?" as its target and the state as one of its pieces.
#include <cstdlib>
#include <string_view>

#include "auth/callback_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  constexpr std::string_view kState = "0123456789abcdef0123456789abcdef";
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto target = korvalen::auth::request_target(line);
  if (korvalen::auth::is_valid_callback(line, kState)) {
    if (!target || !target->starts_with("/callback?") ||
        target->find(std::string("state=") + std::string(kState)) == std::string_view::npos)
      std::abort();
  }
  return 0;
}
