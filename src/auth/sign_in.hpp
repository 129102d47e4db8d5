// The browser sign-in: the body of the page's `login` command and the callback thread it starts.
// `login` opens a listener on the loopback address, makes a fresh token (which will become the
// bearer token) and a state, and opens the tracker's sign-in page with the port, the state and
// the token's SHA-256 digest; the token itself never leaves the process. The callback thread
// waits for the browser's /callback, checks the token with /api/client/me and stores the account.
// The wait is a tick over what the listener has taken in, run by the thread with the clock it is
// given and by tests directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/callback_listener.hpp"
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

// Where a wait stands after a tick.
enum class WaitStatus {
  Waiting,   // tick again after the pause the tick gives
  SignedIn,  // the valid callback was answered, the listener closed and the answered peers read
  Expired,   // the whole wait passed without the valid callback; the listener is closed
};

struct WaitTick {
  WaitStatus status = WaitStatus::Waiting;
  // Before the next tick: none after an answer or a closed connection, the short pause while
  // connections are being read, the longer one when nobody is connected.
  std::chrono::milliseconds pause{0};
};

// One sign-in attempt's wait for its callback: the connections taken in, read side by side so
// that a silent or slow local peer never delays the browser's, and the time each may take. Used
// by one thread.
class CallbackWait {
 public:
  // The whole wait counts from here.
  CallbackWait(std::string state_code, const CallbackSettings& settings, platform::Clock& clock);

  // Takes in the connections waiting on `listener`, reads what each has sent, answers every
  // complete request line (no request is answered after its own limit or the whole wait's) and
  // closes those that are done. Once the valid callback is answered, the listener is closed with
  // the peers still waiting for an answer, and the answered ones are read to their end.
  WaitTick tick(CallbackListener& listener, platform::Clock& clock);

 private:
  // One connection whose request line is being read, or whose answer has gone out and whose
  // remaining request is being read and dropped; and until when that may take.
  struct Pending {
    std::unique_ptr<CallbackConnection> connection;
    std::string line;
    std::chrono::steady_clock::time_point until;
    bool answered = false;
    std::size_t dropped = 0;
  };
  enum class Served { Waiting, Closed, Answered, SignedIn };

  Served serve(Pending& request, platform::Clock& clock);
  Served drain(Pending& request, platform::Clock& clock);
  WaitTick drain_answered(platform::Clock& clock);

  std::string state_code_;
  std::chrono::milliseconds request_limit_, accept_pause_, read_pause_, drain_limit_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<Pending> pending_;
  bool signed_in_ = false;
};

// The end of an attempt, with the state's lock taken once: after the valid callback, the token
// checked with /api/client/me (without the lock) and the account stored and saved, or the
// refusal's text in `last_error`; after the whole wait, the expiry's text. Nothing is saved but
// the account.
void end_login(WaitStatus outcome, std::string token, ClientState& state,
               const server::Tracker& tracker);

// The callback thread's body: makes the listener's accepts non-waiting (failure: the system's
// text in `last_error`), ticks the wait with `clock`'s pauses until it ends, and ends the attempt.
void wait_for_login_callback(std::string token, std::string state_code,
                             platform::LoopbackListener listener,
                             std::shared_ptr<ClientState> state, platform::Clock& clock,
                             CallbackSettings settings);

}  // namespace korvalen::auth
