// UTF-8 checks for texts that come from the disk: Steam's library list must be UTF-8, and a
// folder name shown on the page has each invalid sequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace korvalen::games {

// The text with every byte that does not start a valid sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

inline bool is_utf8(std::string_view text) {
  return repair_utf8(text) == text;
}

}  // namespace korvalen::games
