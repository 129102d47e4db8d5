// UTF-8 for every text that comes from outside (the tracker's answers, the disk, the game's
// memory, the files shared with the plugin): validation, decoding one code point at a time,
// encoding, and the lossy decoding that shows a malformed sequence as U+FFFD. Standard library
// only: the in-game plugin is built from the same files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvalen::text {

// True when the bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing above
// U+10FFFF, no sequence cut off).
bool is_valid_utf8(std::string_view bytes);

// The code point that starts at `pos` and its length in bytes; none at a malformed sequence or
// past the end.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> code_point_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point (a scalar value: not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t value);

// The bytes as UTF-8 with each malformed sequence replaced by one U+FFFD, where a malformed
// sequence is the longest start of a well-formed one (at least one byte): "E2 82 41" gives
// U+FFFD then "A", and "C0 AF" gives two U+FFFD (the Unicode standard's maximal-subpart rule,
// the one browsers follow).
std::string lossy_utf8(std::string_view bytes);

}  // namespace korvalen::text
