// UTF-8 helpers for text that comes from outside: the lossy decoding of a server's error body,
// validation, and walking code points (for the debug form of error texts and the sign-in
// callback's word splitting).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvalen::server {

// Each malformed sequence (its longest valid-looking prefix, at least one byte) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The code point starting at `pos` of valid UTF-8 text and its length in bytes; none at a
// malformed sequence.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> code_point_at(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t value);

}  // namespace korvalen::server
