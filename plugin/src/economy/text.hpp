// Text rules of the economy code: the lossy decoding of game texts and the comparison keys of
// cities, companies and cargos.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korvalen::plugin::economy {

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD (game texts are not trusted).
std::string decode_lossy_utf8(std::span<const unsigned char> bytes);

// Keeps the ASCII letters and digits of a text, in order, lower-cased.
std::string to_key(std::string_view text);

}  // namespace korvalen::plugin::economy
