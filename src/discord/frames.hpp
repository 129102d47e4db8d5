// The Discord desktop client's local rich-presence frames: an 8-byte header (opcode and payload
// length, both unsigned 32-bit little-endian) and a compact JSON payload whose object keys are in
// ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "discord/presence_content.hpp"

namespace korvalen::discord {

enum class Opcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2 };

// The Discord application this client shows its presence under (19 digits, compiled in).
std::string_view application_id();

// Header followed by the payload.
std::string encode_frame(Opcode opcode, std::string_view payload);

// A header read back: opcode and payload length.
struct FrameHeader {
  std::uint32_t opcode = 0;
  std::uint32_t length = 0;
};
std::optional<FrameHeader> decode_header(std::string_view bytes);

std::string handshake_payload(std::string_view client_id);
std::string set_activity_payload(const PresenceContent& content, std::int64_t start_time,
                                 std::string_view site_url, std::uint32_t pid,
                                 std::string_view nonce);
std::string clear_activity_payload(std::uint32_t pid, std::string_view nonce);
inline std::string close_payload() {
  return "{}";
}

}  // namespace korvalen::discord
