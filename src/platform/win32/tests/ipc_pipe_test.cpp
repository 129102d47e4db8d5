// The Discord pipe client against servers written the way the Discord client serves its pipes
// (\\.\pipe\discord-ipc-N, byte mode): frames travel both ways, and a server that stops reading
// or answering, or goes away, ends every operation within its limit.
#include <thread>

#include <gtest/gtest.h>

#include "platform/ipc_pipe.hpp"
#include "platform/system.hpp"
#include "platform/win32/ipc_pipe.hpp"
#include "platform/win32/tests/windows_test_support.hpp"

namespace korvalen::platform {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::string pipe_name(int n) {
  return "discord-ipc-" + std::to_string(n) + "-test-" + std::to_string(GetCurrentProcessId());
}

// One server instance made with the system's own calls, with a small buffer so that a writer
// meets a full pipe quickly.
struct RawServer {
  HANDLE pipe;
  explicit RawServer(const std::string& name)
      : pipe(CreateNamedPipeW((L"\\\\.\\pipe\\" + win32::wide(name)).c_str(), PIPE_ACCESS_DUPLEX,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                              nullptr)) {}
  ~RawServer() { close(); }
  void close() {
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
  }
  bool wait_for_client() {
    return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
  }
  std::string read(std::size_t count) {
    std::string out(count, '\0');
    std::size_t done = 0;
    DWORD n = 0;
    while (done < count &&
           ReadFile(pipe, out.data() + done, static_cast<DWORD>(count - done), &n, nullptr))
      done += n;
    out.resize(done);
    return out;
  }
  bool write(std::string_view bytes) {
    DWORD n = 0;
    return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
  }
};

TEST(WindowsIpcPipe, FramesTravelBothWaysWithARealServer) {
  std::string name = pipe_name(0);
  RawServer server(name);
  ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);
  std::string received;
  std::thread serving([&] {
    if (!server.wait_for_client()) return;
    received = server.read(12);
    std::string answer(70000, 'a');  // more than one pipe buffer, arriving in pieces
    server.write(answer);
  });
  auto client = open_ipc_pipe(default_system(), name);
  ASSERT_TRUE(client.has_value()) << client.error();
  ASSERT_TRUE(client->write_all("handshake-12", 2s).has_value());
  auto answer = client->read_exact(70000, 2s);
  serving.join();
  EXPECT_EQ(received, "handshake-12");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, std::string(70000, 'a'));
  EXPECT_EQ(client->read_some(20ms).value(), "");  // nothing more came in time
  auto missing = open_ipc_pipe(default_system(), pipe_name(9));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

// Every instance of the pipe serves another peer: the open waits until one is free and takes it,
// where passing over the number would miss the program that is there.
TEST(WindowsIpcPipe, ABusyPipeIsWaitedForAndOpenedOnceFree) {
  std::string name = pipe_name(2);
  RawServer server(name);  // a single instance
  ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);
  auto first = open_ipc_pipe(default_system(), name);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(server.wait_for_client());
  // Without time to wait, the busy pipe is the system's refusal.
  auto refused = open_ipc_pipe(default_system(), name);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("(os error 231)"), std::string::npos) << refused.error();

  std::thread serving;
  int busy = 0;
  // The first peer leaves at the first refusal, and the instance waits for the next one; the
  // limit is far beyond what that takes.
  auto second = win32::open_pipe_waiting(name, 120s, [&] {
    if (++busy > 1) return;
    first->close();
    DisconnectNamedPipe(server.pipe);
    serving = std::thread([&] { server.wait_for_client(); });
  });
  if (!second && serving.joinable()) {
    // Release the waiting instance, so the test ends with its failure rather than hangs.
    CloseHandle(CreateFileW((L"\\\\.\\pipe\\" + win32::wide(name)).c_str(),
                            GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  }
  if (serving.joinable()) serving.join();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_GE(busy, 1);
  ASSERT_TRUE(second->write_all("hello", 2s).has_value());
  EXPECT_EQ(server.read(5), "hello");
}

TEST(WindowsIpcPipe, AServerThatStopsReadingOrAnsweringCannotHoldTheClient) {
  std::string name = pipe_name(1);
  RawServer server(name);
  std::thread serving([&] { server.wait_for_client(); });  // accepts, then does nothing
  auto client = open_ipc_pipe(default_system(), name).value();
  serving.join();

  auto start = Steady::now();
  auto read = client.read_exact(8, 300ms);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "read timed out");
  EXPECT_EQ(client.read_some(100ms).value(), "");
  // A large announced answer that never comes: the wait ends at its limit.
  auto huge = client.read_exact(std::size_t(1) << 30, 200ms);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), "read timed out");

  // The pipe's buffer fills and the write gives up at its limit.
  auto write = client.write_all(std::string(4 << 20, 'x'), 300ms);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error(), "write timed out");
  EXPECT_LT(Steady::now() - start, 3s);

  // Bytes that arrive after a timed-out read are not lost: the next read has them.
  ASSERT_TRUE(server.write("late"));
  EXPECT_EQ(client.read_exact(4, 2s).value(), "late");

  server.close();
  auto closed = client.read_exact(1, 2s);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), "pipe closed by the peer");
  EXPECT_FALSE(client.read_some(2s).has_value());
  EXPECT_FALSE(client.write_all("after close", 2s).has_value());
  EXPECT_LT(Steady::now() - start, 5s);
}

// The serving end that test fixtures use to play the Discord client.
TEST(WindowsIpcPipe, ListenerServesOnePeerAfterAnotherAndWaitsOnlyItsLimit) {
  std::string name = pipe_name(2);
  auto listener = listen_ipc_pipe(default_system(), name);
  ASSERT_TRUE(listener.has_value()) << listener.error();

  auto start = Steady::now();
  auto none = listener->accept(100ms);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->is_open());
  EXPECT_LT(Steady::now() - start, 2s);

  for (int round = 0; round < 2; ++round) {
    // A peer that came while nobody waited is there at the next accept.
    auto client = open_ipc_pipe(default_system(), name);
    ASSERT_TRUE(client.has_value()) << client.error();
    auto server = listener->accept(2s);
    ASSERT_TRUE(server.has_value()) << server.error();
    ASSERT_TRUE(server->is_open());
    ASSERT_TRUE(client->write_all("ping", 2s).has_value());
    EXPECT_EQ(server->read_exact(4, 2s).value(), "ping");
    ASSERT_TRUE(server->write_all("pong", 2s).has_value());
    EXPECT_EQ(client->read_exact(4, 2s).value(), "pong");
    client->close();
    EXPECT_FALSE(server->read_exact(1, 2s).has_value());
  }
  // A peer that came and went while nobody waited costs the listener nothing.
  open_ipc_pipe(default_system(), name).value().close();
  auto gone = listener->accept(100ms);
  ASSERT_TRUE(gone.has_value()) << gone.error();
  if (gone->is_open()) {
    EXPECT_FALSE(gone->read_exact(1, 1s).has_value());
  }
  auto client = open_ipc_pipe(default_system(), name);
  ASSERT_TRUE(client.has_value()) << client.error();
  auto server = listener->accept(2s);
  ASSERT_TRUE(server.has_value() && server->is_open());
  ASSERT_TRUE(client->write_all("again", 2s).has_value());
  EXPECT_EQ(server->read_exact(5, 2s).value(), "again");

  EXPECT_NE(own_process_id(), 0u);
  EXPECT_EQ(own_process_id(), GetCurrentProcessId());
}

}  // namespace
}  // namespace korvalen::platform
