#include "platform/ipc_pipe.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::platform {
namespace {

using namespace std::chrono_literals;

TEST(IpcPipe, FolderIsTheFirstVariableNamingAnExistingFolder) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "tmp");
  test_support::FakeSystem system;
  EXPECT_EQ(ipc_pipe_folder(system), "/tmp");
  system.environment["TEMP"] = (dir / "tmp").string();
  system.environment["TMP"] = (dir / "missing").string();
  system.environment["XDG_RUNTIME_DIR"] = "";
  EXPECT_EQ(ipc_pipe_folder(system), dir / "tmp");
  system.environment["TMPDIR"] = dir.path().string();
  EXPECT_EQ(ipc_pipe_folder(system), dir.path());
  system.environment["XDG_RUNTIME_DIR"] = (dir / "tmp").string();
  EXPECT_EQ(ipc_pipe_folder(system), dir / "tmp");
}

struct Connected {
  test_support::TempDir dir;
  test_support::FakeSystem system;
  IpcListener listener;
  IpcPipe client;
  IpcPipe server;

  Connected() {
    system.environment["XDG_RUNTIME_DIR"] = dir.path().string();
    listener = std::move(listen_ipc_pipe(system, "test-ipc-0").value());
    client = std::move(open_ipc_pipe(system, "test-ipc-0").value());
    server = std::move(listener.accept(2s).value());
  }
};

TEST(IpcPipe, BytesTravelBothWaysAndAMissingPipeDoesNotOpen) {
  Connected c;
  ASSERT_TRUE(c.server.is_open());
  ASSERT_TRUE(c.client.write_all("hello", 1s).has_value());
  EXPECT_EQ(c.server.read_exact(5, 1s).value(), "hello");
  ASSERT_TRUE(c.server.write_all("answer", 1s).has_value());
  EXPECT_EQ(c.client.read_exact(6, 1s).value(), "answer");
  EXPECT_EQ(c.client.read_some(10ms).value(), "");  // nothing more came
  EXPECT_FALSE(open_ipc_pipe(c.system, "test-ipc-1").has_value());
}

TEST(IpcPipe, SilentOrClosedPeersEndOperationsWithinTheirLimits) {
  Connected c;
  auto start = std::chrono::steady_clock::now();
  auto read = c.client.read_exact(8, 200ms);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "read timed out");

  // A peer that never reads: the socket buffer fills and the write gives up at its limit.
  std::string big(8 << 20, 'x');
  auto write = c.client.write_all(big, 300ms);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error(), "write timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  c.server.close();
  EXPECT_FALSE(c.client.read_exact(1, 1s).has_value());
  EXPECT_FALSE(c.client.write_all("after close", 1s).has_value());  // no SIGPIPE either
}

}  // namespace
}  // namespace korvalen::platform
