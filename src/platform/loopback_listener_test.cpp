// Loopback TCP as the browser sign-in uses it, on every system: a non-blocking accept, reads
// that time out, and a peer that has gone reported as an error.
#include "platform/loopback_listener.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace korvalen::platform {
namespace {

// Tries `attempt` until it gives a value, with a bound no loaded machine comes near: a connection
// or its bytes reach the other side in the system's own time (under Wine, not always by the time
// the call that sent them returns).
template <typename F>
auto eventually(F attempt) -> decltype(attempt()) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto got = attempt();
    if (got || std::chrono::steady_clock::now() >= until) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(LoopbackListener, AcceptsNonBlockingAndTimesOutSilentReads) {
  auto listener = LoopbackListener::open(0, 128);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  auto port = listener->port().value();
  EXPECT_NE(port, 0);
  ASSERT_TRUE(listener->set_nonblocking().has_value());
  EXPECT_FALSE(listener->accept().has_value());  // nobody waiting: returns at once

  auto client = connect_loopback(port).value();
  std::optional<LoopbackConnection> server = eventually([&] { return listener->accept(); });
  ASSERT_TRUE(server.has_value());
  ASSERT_TRUE(server->set_blocking_with_receive_timeout(std::chrono::milliseconds(50)).has_value());
  char buffer[16];
  EXPECT_FALSE(server->receive(buffer).has_value());  // silent peer: the time-out is an error

  // Non-blocking: nothing yet is not an error, and the reads never wait.
  ASSERT_TRUE(server->set_nonblocking().has_value());
  EXPECT_EQ(server->receive_ready(buffer).value(), std::nullopt);
  ASSERT_TRUE(client.send_all("hi").has_value());
  client.shutdown_send();
  std::optional<std::size_t> got =
      eventually([&] { return server->receive_ready(buffer).value(); });
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(server->receive_ready(buffer).value(), 0u);  // peer closed its side
  ASSERT_TRUE(server->set_blocking_with_receive_timeout(std::chrono::milliseconds(50)));
  EXPECT_EQ(server->receive(buffer).value(), 0u);
  server->close();
  // Writing to a peer that has gone reports an error rather than killing the process.
  EXPECT_TRUE(eventually([&] { return !client.send_all(std::string(4096, 'x')).has_value(); }));

  listener->close();
  EXPECT_FALSE(connect_loopback(port).has_value());
}

// A listener given another's socket lets go of its own at once (the sign-in port must not stay
// taken), and the one it came from holds nothing any more.
TEST(LoopbackListener, AssigningAnotherListenerClosesTheOldSocket) {
  auto listener = LoopbackListener::open(0, 16).value();
  auto other = LoopbackListener::open(0, 16).value();
  auto old_port = listener.port().value();
  auto new_port = other.port().value();
  listener = std::move(other);
  EXPECT_FALSE(other.is_open());
  ASSERT_TRUE(listener.is_open());
  EXPECT_EQ(listener.port().value(), new_port);
  EXPECT_FALSE(connect_loopback(old_port).has_value());
  auto client = connect_loopback(new_port);
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_TRUE(listener.accept().has_value());
}

// "Without waiting" holds in blocking mode too. Should the read wait after all, the peer's bytes
// end it after a while, and the test sees them where nothing should have been.
TEST(LoopbackListener, AReadyReadNeverWaitsOnABlockingConnection) {
  auto listener = LoopbackListener::open(0, 16).value();
  auto client = connect_loopback(listener.port().value()).value();
  auto server = listener.accept();  // blocking: the connection is queued already
  ASSERT_TRUE(server.has_value());
  ASSERT_TRUE(server->set_blocking_with_receive_timeout(std::chrono::minutes(2)).has_value());
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  std::thread rescue([&] {
    std::unique_lock lock(mutex);
    if (!returned.wait_for(lock, std::chrono::seconds(20), [&] { return done; }))
      (void)client.send_all("late");
  });
  char buffer[16];
  auto got = server->receive_ready(buffer);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  returned.notify_one();
  rescue.join();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, std::nullopt);
}

TEST(LoopbackListener, PortInUseGivesTheSystemText) {
  auto first = LoopbackListener::open(0, 16).value();
  auto second = LoopbackListener::open(first.port().value(), 16);
  ASSERT_FALSE(second.has_value());
  // The system's sentence differs between systems; its code does not lie.
  EXPECT_TRUE(second.error().find("in use") != std::string::npos ||
              second.error().find("(os error 10048)") != std::string::npos)
      << second.error();
}

}  // namespace
}  // namespace korvalen::platform
