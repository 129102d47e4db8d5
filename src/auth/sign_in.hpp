// The browser sign-in: the body of the page's `login` command and the callback thread it starts.
// `login` opens a listener on the loopback address, makes a fresh token (which will become the
// bearer token) and a state, and opens the tracker's sign-in page with the port, the state and
// the token's SHA-256 digest; the token itself never leaves the process. The callback thread
// waits for the browser's /callback, checks the token with /api/client/me and stores the account.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "platform/loopback_listener.hpp"
#include "server/request.hpp"

namespace korvalen::auth {

// How long and how often the callback thread waits; tests shorten them.
struct CallbackSettings {
  server::Tracker tracker;
  // The whole wait, whatever the connections do.
  std::chrono::milliseconds deadline{300'000};
  // The whole read of one connection's request line, however its bytes trickle in.
  std::chrono::milliseconds request_limit{5'000};
  // The pause when nobody is connected, and the shorter one while connections are being read.
  std::chrono::milliseconds accept_pause{200};
  std::chrono::milliseconds read_pause{20};
  // After an answer, how long the rest of the browser's request is read before the close.
  std::chrono::milliseconds drain_limit{1'000};
};

// Connections read at the same time; when one more arrives, the one waiting longest is closed.
inline constexpr std::size_t kMaxPendingRequests = 64;

// `count` bytes from a cryptographically strong generator, as 2*count lower-case hex digits.
std::string random_hex(std::size_t count);

// The lower-case hex SHA-256 digest of the token's characters.
std::string challenge_of(std::string_view token);

std::string sign_in_address(std::string_view site_url, std::uint16_t port, std::string_view state,
                            std::string_view challenge);

// The `login` command: null (success) once the browser was asked to open the sign-in page and
// the callback thread runs; otherwise the system's or the link opener's error text, unchanged.
std::expected<void, std::string> login(std::shared_ptr<ClientState> state, Services services);
std::expected<void, std::string> login(std::shared_ptr<ClientState> state, Services services,
                                       CallbackSettings settings);

// The callback thread's body: waits for the valid callback until the deadline, then stores the
// account or sets the last-error text. Takes the state's lock once, at its end. It reads every
// open connection side by side, so a silent or slow local peer never delays the browser's
// callback, and no request is answered after the deadline.
void wait_for_login_callback(std::string token, std::string state_code,
                             platform::LoopbackListener listener,
                             std::shared_ptr<ClientState> state, platform::Clock& clock,
                             CallbackSettings settings);

}  // namespace korvalen::auth
