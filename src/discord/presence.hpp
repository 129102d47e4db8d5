// The Discord presence thread: every 15 s it decides what Discord should show and sends it over
// the local rich-presence pipe when it changed. It never writes the shared state and never
// reports anything: every failure is dropped and the next pass starts again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "discord/presence_content.hpp"
#include "platform/ipc_pipe.hpp"

namespace korvalen::discord {

inline constexpr std::chrono::seconds kPassPeriod{15};
// How long the Discord client may take to answer the handshake or to take in one frame; beyond
// that it is treated as gone, so it never holds this thread.
inline constexpr std::chrono::milliseconds kPipeLimit{2000};
// The longest handshake answer taken in. Discord's answer is a small JSON object; any other
// process can listen on a pipe name in a shared folder, so a longer announced length fails the
// handshake before anything is set aside for it.
inline constexpr std::uint32_t kMaxAnswerLength = 64 * 1024;

// Opens the first of "discord-ipc-0" to "discord-ipc-9" that exists and shakes hands on it; a
// failed handshake fails without trying the other numbers.
std::optional<platform::IpcPipe> connect_discord(const platform::System& system);

// The thread's own state between passes; nobody else sees it.
struct DiscordLoop {
  std::optional<platform::IpcPipe> connection;
  std::optional<PresenceContent> last_content;  // sent without error and not cleared since
  std::optional<std::string> last_timing_key;   // of the last send attempt
  std::int64_t start_time = 0;                  // Unix seconds

  // One pass, without the sleep before it.
  void pass(ClientState& state, const Services& services);
};

// The thread's body: sleeps 15 s before every pass (the first too), forever.
void discord_thread(std::shared_ptr<ClientState> state, Services services);

}  // namespace korvalen::discord
