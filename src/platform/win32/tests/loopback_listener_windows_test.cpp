// Sockets are never inherited: a program the client starts while signing in (a browser, an
// installer) cannot keep the sign-in port or a connection open after the client closed them.
#include <gtest/gtest.h>

#include "platform/loopback_listener.hpp"
#include "platform/win32/tests/windows_test_support.hpp"

namespace korvalen::platform {
namespace {

TEST(WindowsLoopback, AProgramStartedMeanwhileHoldsNoSocketOpen) {
  auto listener = LoopbackListener::open(0, 16).value();
  auto port = listener.port().value();
  auto client = connect_loopback(port).value();
  auto server = listener.accept();
  ASSERT_TRUE(server.has_value());

  // Started with handle inheritance on, and still running while the sockets close.
  std::string name = "Local\\KorvalenInheritTest-" + std::to_string(GetCurrentProcessId());
  win32::test_support::Child other(
      win32::test_support::quoted(win32::test_support::beside_tests(L"mapping_holder.exe")) + L" " +
      win32::wide(name) + L" 4096");
  ASSERT_TRUE(other.started());
  ASSERT_EQ(other.read_line(), "ready");

  server->close();
  char buffer[8];
  ASSERT_TRUE(client.set_blocking_with_receive_timeout(std::chrono::seconds(5)).has_value());
  EXPECT_EQ(client.receive(buffer).value_or(99), 0u);  // the connection really ended
  listener.close();
  EXPECT_FALSE(connect_loopback(port).has_value());  // and nobody listens any more
}

}  // namespace
}  // namespace korvalen::platform
