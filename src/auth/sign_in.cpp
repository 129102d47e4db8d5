// The login command and the sign-in callback thread.
#include "auth/sign_in.hpp"

#include <sodium.h>

#include <thread>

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

void wait_for_login_callback(std::string token, std::string state_code,
                             platform::LoopbackListener listener,
                             std::shared_ptr<ClientState> state, platform::Clock& clock,
                             CallbackSettings settings) {
  if (auto nonblocking = listener.set_nonblocking(); !nonblocking) {
    listener.close();
    state->lock()->last_error = nonblocking.error();
    return;
  }
  auto deadline = clock.monotonic_now() + settings.deadline;
  for (;;) {
    if (clock.monotonic_now() >= deadline) {
      listener.close();
      state->lock()->last_error = "La connexion a expiré, réessayez.";
      return;
    }
    auto connection = listener.accept();
    if (!connection) {
      clock.sleep(settings.accept_pause);
      continue;
    }
    auto line = read_request_line(*connection, settings.receive_timeout);
    if (!line) continue;  // broken or silent: closed without an answer
    bool valid = is_valid_callback(*line, state_code);
    (void)connection->send_all(callback_answer(valid));  // the browser may have gone: no matter
    connection->close();
    if (valid) break;
  }
  listener.close();

  auto me = server::fetch_me(settings.tracker, token);
  auto data = state->lock();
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

}  // namespace korvalen::auth
