// The single-instance guard on POSIX: a later start is refused the guard and reaches the
// running client's window through the pipe; the guard of a killed client goes with it, and the
// files it leaves behind block nobody.
#include "platform/single_instance.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace korvalen::platform {
namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool within(std::chrono::seconds limit, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(SingleInstance, ALaterStartAsksTheRunningClientForItsWindow) {
  test_support::TempDir dir;
  const auto folder = dir / "data";  // made by the first claim
  auto first = claim_single_instance("", folder);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  std::atomic<int> shown{0};
  (*first)->on_show_request([&] { ++shown; });

  for (int later = 1; later <= 2; ++later) {
    auto refused = claim_single_instance("", folder);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_FALSE(*refused) << "a second guard was given";
    EXPECT_TRUE(show_running_instance(folder, ""));
    EXPECT_TRUE(within(20s, [&] { return shown == later; })) << shown;
  }

  first->reset();
  EXPECT_FALSE(show_running_instance(folder, "")) << "nobody is left to show a window";
  auto next = claim_single_instance("", folder);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
}

TEST(SingleInstance, AKilledClientLeavesNothingThatBlocksTheNextStart) {
  test_support::TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t client = fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    auto guard = claim_single_instance("", dir.path());
    const char held = guard && *guard ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  EXPECT_EQ(held, 'y');
  auto refused = claim_single_instance("", dir.path());
  EXPECT_TRUE(refused && !*refused) << "the running client's guard is not seen";
  kill(client, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(client, &status, 0), client);
  ASSERT_TRUE(std::filesystem::exists(dir / "instance.lock"));

  // Its pipe's name now holds a plain file, as a copied data folder would have it.
  std::filesystem::remove(dir / "instance.fifo");
  std::ofstream(dir / "instance.fifo") << "copied";
  auto next = claim_single_instance("", dir.path());
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(*next) << "the killed client's lock file blocks the start";
  std::atomic<int> shown{0};
  (*next)->on_show_request([&] { ++shown; });
  EXPECT_TRUE(show_running_instance(dir.path(), ""));
  EXPECT_TRUE(within(20s, [&] { return shown == 1; }));
}

}  // namespace
}  // namespace korvalen::platform
