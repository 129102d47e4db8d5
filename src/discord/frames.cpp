// Building the handshake, set-activity, clear-activity and close frames.
#include "discord/frames.hpp"

#include "client_state/build_settings.hpp"
#include "json/writer.hpp"

namespace korvalen::discord {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

std::string_view application_id() {
  return settings::kDiscordAppId;
}

std::string encode_frame(Opcode opcode, std::string_view payload) {
  std::string out;
  out.reserve(8 + payload.size());
  put_u32(out, static_cast<std::uint32_t>(opcode));
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::optional<FrameHeader> decode_header(std::string_view bytes) {
  if (bytes.size() < 8) return std::nullopt;
  return FrameHeader{get_u32(bytes.substr(0, 4)), get_u32(bytes.substr(4, 4))};
}

std::string handshake_payload(std::string_view client_id) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("client_id").string(client_id).key("v").i64(1).end_object();
  return out;
}

// Keys below are written in ascending byte order, as the pipe's payloads have them.
std::string set_activity_payload(const PresenceContent& content, std::int64_t start_time,
                                 std::string_view site_url, std::uint32_t pid,
                                 std::string_view nonce) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("args").begin_object().key("activity").begin_object();
  w.key("assets").begin_object();
  w.key("large_image").string("logo").key("large_text").string("Korvalen Varozur");
  w.key("small_image").string(content.game == Game::Ets2 ? "ets2" : "ats");
  w.key("small_text").string(game_full_name(content.game));
  w.end_object();
  w.key("buttons").begin_array().begin_object();
  w.key("label").string("Voir Korvalen Varozur").key("url").string(site_url);
  w.end_object().end_array();
  w.key("details").string(content.details);
  w.key("state").string(content.state);
  w.key("timestamps").begin_object().key("start").i64(start_time).end_object();
  w.end_object();  // activity
  w.key("pid").u64(pid).end_object();
  w.key("cmd").string("SET_ACTIVITY").key("nonce").string(nonce).end_object();
  return out;
}

std::string clear_activity_payload(std::uint32_t pid, std::string_view nonce) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("args").begin_object().key("activity").null().key("pid").u64(pid);
  w.end_object().key("cmd").string("SET_ACTIVITY").key("nonce").string(nonce).end_object();
  return out;
}

}  // namespace korvalen::discord
