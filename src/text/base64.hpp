// Base64 with the standard alphabet and "=" padding: the protected token in state.json, the
// minisign keys and signatures of the updater.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalen::text {

std::string encode_base64(std::string_view bytes);

// The bytes of a canonical base64 text: a length that is a multiple of four, padding only at
// the end, unused bits zero, nothing else (no white space); none otherwise.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace korvalen::text
