// Arbitrary bytes through the text module: the lossy decoding always gives valid UTF-8 and keeps
// valid text unchanged, decoding code point by code point agrees with validation and re-encodes
// to the same bytes, trimming only removes white space, and a base64 text that decodes is the
// canonical form of its bytes.
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/base64.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

using namespace korvalen::text;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string lossy = lossy_utf8(bytes);
  const bool valid = is_valid_utf8(bytes);
  if (!is_valid_utf8(lossy) || valid != (lossy == bytes)) std::abort();

  if (valid) {
    std::string again;
    for (std::size_t pos = 0; pos < bytes.size();) {
      auto cp = code_point_at(bytes, pos);
      if (!cp) std::abort();
      append_utf8(again, cp->value);
      pos += cp->length;
    }
    if (again != bytes) std::abort();
    const std::string_view trimmed = trim_white_space(bytes);
    if (bytes.find(trimmed) == std::string_view::npos || white_space_length(trimmed) != 0)
      std::abort();
    for (std::size_t len = 1; len <= 3 && len <= trimmed.size(); ++len)
      if (white_space_length(trimmed.substr(trimmed.size() - len)) == len) std::abort();
  }

  if (auto decoded = decode_base64(bytes)) {
    if (encode_base64(*decoded) != bytes) std::abort();
  }
  return 0;
}
