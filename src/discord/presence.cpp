// The presence pass: clear-then-close when nothing should show, send only what changed, keep the
// activity's start time while its job (or game) stays the same.
#include "discord/presence.hpp"

#include <fmt/format.h>

#include "client_state/ids.hpp"
#include "discord/frames.hpp"
#include "json/reader.hpp"

namespace korvalen::discord {
namespace {

bool send_frame(platform::IpcPipe& pipe, Opcode opcode, std::string_view payload) {
  return pipe.write_all(encode_frame(opcode, payload), kPipeLimit).has_value();
}

// The handshake's answer: a header, then exactly its length (at most kMaxAnswerLength) of UTF-8
// JSON, all within kPipeLimit. Neither its opcode nor its content matter; only that Discord
// answered sensibly.
bool read_handshake_answer(platform::IpcPipe& pipe) {
  auto deadline = std::chrono::steady_clock::now() + kPipeLimit;
  auto left = [&] {
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return rest.count() > 0 ? rest : std::chrono::milliseconds(0);
  };
  auto header_bytes = pipe.read_exact(8, left());
  if (!header_bytes) return false;
  auto header = decode_header(*header_bytes);
  if (!header || header->length > kMaxAnswerLength) return false;
  auto body = pipe.read_exact(header->length, left());
  if (!body) return false;
  // parse_strict goes through nlohmann, which refuses text that is not valid UTF-8.
  return json::parse_strict(*body).has_value();
}

}  // namespace

std::optional<platform::IpcPipe> connect_discord(const platform::System& system) {
  for (int n = 0; n <= 9; ++n) {
    // A pipe that is busy with another program is waited for, not passed over for the next.
    auto pipe = platform::open_ipc_pipe(system, fmt::format("discord-ipc-{}", n), kPipeLimit);
    if (!pipe) continue;
    if (!send_frame(*pipe, Opcode::Handshake, handshake_payload(application_id())) ||
        !read_handshake_answer(*pipe))
      return std::nullopt;  // the pipe closes as it goes out of scope
    return std::move(*pipe);
  }
  return std::nullopt;
}

void DiscordLoop::pass(ClientState& state, const Services& services) {
  std::optional<PresenceContent> wanted;
  {
    auto locked = state.lock();
    wanted = wanted_content(*locked);
  }

  if (!wanted) {
    if (!last_content) return;
    if (connection) {
      auto pid = platform::own_process_id();
      // Both failures are ignored: the pipe is closed and forgotten either way.
      send_frame(*connection, Opcode::Frame, clear_activity_payload(pid, new_uuid_v4()));
      send_frame(*connection, Opcode::Close, close_payload());
      connection.reset();
    }
    last_content.reset();
    last_timing_key.reset();
    return;
  }

  if (last_content && *wanted == *last_content) return;

  if (!connection) {
    connection = connect_discord(*services.system);
    if (!connection) return;
  }

  if (!last_timing_key || *last_timing_key != wanted->timing_key) {
    start_time = std::chrono::duration_cast<std::chrono::seconds>(
                     services.clock->utc_now().time_since_epoch())
                     .count();
  }
  last_timing_key = wanted->timing_key;

  auto payload = set_activity_payload(*wanted, start_time, services.site_url,
                                      platform::own_process_id(), new_uuid_v4());
  if (send_frame(*connection, Opcode::Frame, payload)) {
    last_content = std::move(wanted);
  } else {
    connection.reset();
    last_content.reset();
  }
}

void discord_thread(std::shared_ptr<ClientState> state, Services services) {
  DiscordLoop loop;
  for (;;) {
    services.clock->sleep(kPassPeriod);
    loop.pass(*state, services);
  }
}

}  // namespace korvalen::discord
