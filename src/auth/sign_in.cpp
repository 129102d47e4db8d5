// The login command and the sign-in callback thread.
#include "auth/sign_in.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "auth/callback_request.hpp"
#include "platform/libraries.hpp"

namespace korvalen::auth {
namespace {

std::string hex_of(const unsigned char* bytes, std::size_t count) {
  std::string out(count * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, count);
  out.pop_back();
  return out;
}

// What an answered browser still sends (the rest of its request: headers, perhaps a body) is
// read and dropped until it closes its side, so that our close never meets unread bytes: those
// would make the system reset the connection, and the browser might show "connection reset" in
// place of the page. A peer that goes on sending past the bound or the time is closed anyway.
constexpr std::size_t kMaxDroppedBytes = 1 << 20;

}  // namespace

std::string random_hex(std::size_t count) {
  platform::start_sodium();
  std::string bytes(count, '\0');
  randombytes_buf(bytes.data(), count);
  std::string out = hex_of(reinterpret_cast<const unsigned char*>(bytes.data()), count);
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

std::string challenge_of(std::string_view token) {
  platform::start_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return hex_of(digest, sizeof digest);
}

std::string sign_in_address(std::string_view site_url, std::uint16_t port, std::string_view state,
                            std::string_view challenge) {
  return fmt::format("{}/client/autoriser?port={}&state={}&challenge={}", site_url, port, state,
                     challenge);
}

std::expected<void, std::string> login(std::shared_ptr<ClientState> state, Services services) {
  return login(std::move(state), services, CallbackSettings{server::tracker_of(services)});
}

std::expected<void, std::string> login(std::shared_ptr<ClientState> state, Services services,
                                       CallbackSettings settings) {
  auto listener = platform::LoopbackListener::open(0, 128);
  if (!listener) return std::unexpected(listener.error());
  auto port = listener->port();
  if (!port) return std::unexpected(port.error());  // the listener closes as it goes
  std::string token = random_hex(32);
  std::string state_code = random_hex(16);
  std::string address = sign_in_address(services.site_url, *port, state_code, challenge_of(token));
  if (auto opened = services.system->open_url(address); !opened)
    return std::unexpected(opened.error());
  std::thread(wait_for_login_callback, std::move(token), std::move(state_code),
              std::move(*listener), std::move(state), std::ref(*services.clock),
              std::move(settings))
      .detach();
  return {};
}

CallbackWait::CallbackWait(std::string state_code, const CallbackSettings& settings,
                           platform::Clock& clock)
    : state_code_(std::move(state_code)),
      request_limit_(settings.request_limit),
      accept_pause_(settings.accept_pause),
      read_pause_(settings.read_pause),
      drain_limit_(settings.drain_limit),
      deadline_(clock.monotonic_now() + settings.deadline) {}

WaitTick CallbackWait::tick(CallbackListener& listener, platform::Clock& clock) {
  if (signed_in_) return drain_answered(clock);
  if (clock.monotonic_now() >= deadline_) {
    listener.close();
    pending_.clear();
    return {WaitStatus::Expired};
  }
  bool progressed = false;
  for (std::size_t taken = 0; taken < kMaxPendingRequests; ++taken) {
    auto connection = listener.accept();
    if (!connection) break;
    progressed = true;
    if (pending_.size() == kMaxPendingRequests) pending_.erase(pending_.begin());
    // The limit counts from the connection's taking in, not from the tick's start: the
    // connection may have come after that, and a busy machine can hold the thread up between
    // the two, which would cut the browser's time or close it before it was ever read.
    const auto taken_in = clock.monotonic_now();
    pending_.push_back({std::move(connection), {}, std::min(taken_in + request_limit_, deadline_)});
  }
  for (auto request = pending_.begin(); request != pending_.end();) {
    auto outcome = serve(*request, clock);
    if (outcome == Served::Waiting) {
      ++request;
      continue;
    }
    progressed = true;
    if (outcome == Served::SignedIn) {
      // The peers still waiting for their answer are closed unanswered with the listener; the
      // answered ones are read to their end first, briefly.
      signed_in_ = true;
      std::erase_if(pending_, [](const Pending& other) { return !other.answered; });
      listener.close();
      return drain_answered(clock);
    }
    if (outcome == Served::Closed)
      request = pending_.erase(request);
    else
      ++request;  // answered: its rest is read from the next tick on
  }
  // After an answer the wait goes on at once; otherwise it pauses, briefly while connections are
  // being read.
  if (progressed) return {};
  return {WaitStatus::Waiting, pending_.empty() ? accept_pause_ : read_pause_};
}

WaitTick CallbackWait::drain_answered(platform::Clock& clock) {
  std::erase_if(pending_,
                [&](Pending& request) { return drain(request, clock) == Served::Closed; });
  if (pending_.empty()) return {WaitStatus::SignedIn};
  return {WaitStatus::Waiting, read_pause_};
}

CallbackWait::Served CallbackWait::drain(Pending& request, platform::Clock& clock) {
  if (clock.monotonic_now() >= request.until) return Served::Closed;
  char buffer[4096];
  for (;;) {
    auto got = request.connection->receive_ready(buffer);
    if (!got || (*got && **got == 0)) return Served::Closed;  // broken, or closed by the peer
    if (!*got) return Served::Waiting;
    request.dropped += **got;
    if (request.dropped > kMaxDroppedBytes) return Served::Closed;
  }
}

// Takes in what the connection has sent; once its line is complete, answers it. A connection
// past its time, broken, or with a line that cannot be a callback is closed unanswered.
CallbackWait::Served CallbackWait::serve(Pending& request, platform::Clock& clock) {
  if (request.answered) return drain(request, clock);
  if (clock.monotonic_now() >= request.until) return Served::Closed;
  char buffer[1024];
  LineProgress progress = LineProgress::More;
  while (progress == LineProgress::More) {
    auto got = request.connection->receive_ready(buffer);
    if (!got) return Served::Closed;
    if (!*got) return Served::Waiting;  // nothing more yet
    progress = add_to_request_line(request.line, std::string_view(buffer, **got), **got == 0);
  }
  // The clock is read again after the last byte came in: a line that ended only after its time
  // (or the whole wait's) is not answered.
  if (progress == LineProgress::Refused || clock.monotonic_now() >= request.until)
    return Served::Closed;
  const bool valid = is_valid_callback(request.line, state_code_);
  // The answer is a few hundred bytes: it fits the system's send buffer at once, so the write
  // never waits; a failure (the browser has gone) changes nothing.
  (void)request.connection->send_all(callback_answer(valid));
  // Our side ends here; the connection closes once the rest of the request is read.
  request.connection->shutdown_send();
  request.answered = true;
  request.line.clear();
  request.until = clock.monotonic_now() + drain_limit_;
  return valid ? Served::SignedIn : Served::Answered;
}

void end_login(WaitStatus outcome, std::string token, ClientState& state,
               const server::Tracker& tracker) {
  if (outcome != WaitStatus::SignedIn) {
    state.lock()->last_error = "La connexion a expiré, réessayez.";
    return;
  }
  auto me = server::fetch_me(tracker, token);
  auto data = state.lock();
  if (!me) {
    data->last_error =
        fmt::format("Connexion refusée par le serveur : {}", server::debug_api_error(me.error()));
    return;
  }
  data->persisted.account =
      Account{std::move(token), std::move(me->name), std::move(me->avatar_url)};
  data->last_error.reset();
  data.save();
}

void wait_for_login_callback(std::string token, std::string state_code,
                             platform::LoopbackListener listener,
                             std::shared_ptr<ClientState> state, platform::Clock& clock,
                             CallbackSettings settings) {
  auto callback_listener = nonblocking_callback_listener(std::move(listener));
  if (!callback_listener) {
    state->lock()->last_error = callback_listener.error();
    return;
  }
  CallbackWait wait(std::move(state_code), settings, clock);
  WaitTick step;
  while ((step = wait.tick(**callback_listener, clock)).status == WaitStatus::Waiting)
    if (step.pause > std::chrono::milliseconds(0)) clock.sleep(step.pause);
  end_login(step.status, std::move(token), *state, settings.tracker);
}

}  // namespace korvalen::auth
