// Text rules shared by the planner and the request processing: UTF-8 checks and the lossy decoding
// of game texts, splitting at white space, and the comparison keys of cities, companies and cargos.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvalen::plugin::economy {

bool is_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD (game texts are not trusted).
std::string decode_lossy_utf8(std::span<const unsigned char> bytes);

// Pieces of valid UTF-8 text between runs of white space (ASCII and Unicode white space).
std::vector<std::string_view> split_white_space(std::string_view text);

// Keeps the ASCII letters and digits of a text, in order, lower-cased.
std::string to_key(std::string_view text);

}  // namespace korvalen::plugin::economy
