// The sign-in wait's listener over the loopback listener.
#include "auth/callback_listener.hpp"

#include <utility>

namespace korvalen::auth {
namespace {

class LoopbackCallbackConnection final : public CallbackConnection {
 public:
  explicit LoopbackCallbackConnection(platform::LoopbackConnection connection)
      : connection_(std::move(connection)) {}
  std::expected<std::optional<std::size_t>, std::string> receive_ready(
      std::span<char> buffer) override {
    return connection_.receive_ready(buffer);
  }
  std::expected<void, std::string> send_all(std::string_view bytes) override {
    return connection_.send_all(bytes);
  }
  void shutdown_send() override { connection_.shutdown_send(); }

 private:
  platform::LoopbackConnection connection_;
};

class LoopbackCallbackListener final : public CallbackListener {
 public:
  explicit LoopbackCallbackListener(platform::LoopbackListener listener)
      : listener_(std::move(listener)) {}
  std::unique_ptr<CallbackConnection> accept() override {
    while (auto connection = listener_.accept()) {
      // One that cannot read without waiting would hold up every other: closed unanswered.
      if (connection->set_nonblocking())
        return std::make_unique<LoopbackCallbackConnection>(std::move(*connection));
    }
    return nullptr;
  }
  void close() override { listener_.close(); }

 private:
  platform::LoopbackListener listener_;
};

}  // namespace

std::expected<std::unique_ptr<CallbackListener>, std::string> nonblocking_callback_listener(
    platform::LoopbackListener listener) {
  if (auto nonblocking = listener.set_nonblocking(); !nonblocking)
    return std::unexpected(nonblocking.error());
  return std::make_unique<LoopbackCallbackListener>(std::move(listener));
}

}  // namespace korvalen::auth
