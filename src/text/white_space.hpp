// Unicode white space, and splitting and trimming by it: the plugin's request and mission lines,
// the profiles' byte patterns and the save files' lines are all cut this way.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace korvalen::text {

// True for the code points of the Unicode White_Space property: the ASCII controls 9 to 13, the
// blank, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
// Inline: the save reader asks it of the last byte of every line of saves of millions of lines.
constexpr bool is_white_space(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the white-space character that starts `text` as UTF-8 (0 when none does).
std::size_t white_space_length(std::string_view text);

// The tokens between runs of white space; none is empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// The text without white space at either end, or at its start only.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

}  // namespace korvalen::text
