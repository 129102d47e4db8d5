// The fake Discord client's serving thread: accepts, reads frames, answers handshakes.
#include "tests/support/fake_discord.hpp"

#include <cstdlib>
#include <iostream>

namespace korvalen::test_support {
namespace {

using namespace std::chrono_literals;

std::string frame(std::uint32_t opcode, const std::string& payload) {
  std::string out;
  for (std::uint32_t value : {opcode, static_cast<std::uint32_t>(payload.size())})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out + payload;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

FakeDiscord::FakeDiscord(const platform::System& system, int number) {
  auto listener = platform::listen_ipc_pipe(system, "discord-ipc-" + std::to_string(number));
  if (!listener) {
    std::cerr << "fake Discord cannot listen: " << listener.error() << "\n";
    std::abort();
  }
  listener_ = std::move(*listener);
  thread_ = std::thread([this] { run(); });
}

FakeDiscord::~FakeDiscord() {
  stop_ = true;
  thread_.join();
}

void FakeDiscord::set_handshake(Handshake mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

void FakeDiscord::drop_connections() {
  std::unique_lock lock(mutex_);
  drop_ = true;
  // Returns once the serving thread has hung up, so the test knows the pipe is gone.
  changed_.wait_for(lock, 30s, [&] { return !drop_; });
}

std::vector<FakeDiscord::Frame> FakeDiscord::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

int FakeDiscord::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int FakeDiscord::closed_by_peer() const {
  std::lock_guard lock(mutex_);
  return closed_by_peer_;
}

bool FakeDiscord::wait_until(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5ms);
  }
}

void FakeDiscord::take_frames(Connection& connection) {
  auto& buffer = connection.buffer;
  while (buffer.size() >= 8 && buffer.size() >= 8 + std::size_t{u32_at(buffer, 4)}) {
    Frame received{.connection = connection.id, .opcode = u32_at(buffer, 0)};
    std::uint32_t length = u32_at(buffer, 4);
    received.payload = buffer.substr(8, length);
    received.json = nlohmann::json::parse(received.payload, nullptr, false);
    buffer.erase(0, 8 + std::size_t{length});
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(received);
    }
    changed_.notify_all();
    if (connection.greeted) continue;
    connection.greeted = true;
    switch (connection.mode) {
      case Handshake::Answer:
        (void)connection.pipe.write_all(
            frame(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})"), 1s);
        break;
      case Handshake::Garbage:
        (void)connection.pipe.write_all(frame(1, "\xff\xfe{not json"), 1s);
        break;
      case Handshake::Silent:
        break;
      case Handshake::Close:
        connection.pipe.close();
        return;
    }
  }
}

void FakeDiscord::run() {
  std::vector<Connection> connections;
  while (!stop_) {
    auto incoming = listener_.accept(5ms);
    if (incoming && incoming->is_open()) {
      std::lock_guard lock(mutex_);
      connections.push_back(
          Connection{.id = ++accepted_, .mode = mode_, .pipe = std::move(*incoming)});
    }
    bool dropping = false;
    {
      std::lock_guard lock(mutex_);
      dropping = drop_;
    }
    for (auto& connection : connections) {
      if (!connection.pipe.is_open()) continue;
      if (dropping) {
        connection.pipe.close();
        continue;
      }
      auto bytes = connection.pipe.read_some(1ms);
      if (!bytes) {
        connection.pipe.close();
        {
          std::lock_guard lock(mutex_);
          ++closed_by_peer_;
        }
        changed_.notify_all();
        continue;
      }
      connection.buffer += *bytes;
      take_frames(connection);
    }
    if (dropping) {
      {
        std::lock_guard lock(mutex_);
        drop_ = false;
      }
      changed_.notify_all();
    }
    std::erase_if(connections, [](const Connection& c) { return !c.pipe.is_open(); });
  }
}

}  // namespace korvalen::test_support
