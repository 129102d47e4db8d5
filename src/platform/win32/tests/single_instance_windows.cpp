// The single-instance guard on Windows, against a holder program that plays the running client
// (the guard and a minimised window of the client's class). Run in a Wine session with a
// display (single_instance_test.sh).
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/tests/windows_test_support.hpp"

namespace korvalen::platform {
namespace {

using namespace std::chrono_literals;
using win32::wide;
using win32::test_support::argument;
using win32::test_support::beside_tests;
using win32::test_support::Child;
using win32::test_support::quoted;

template <typename Condition>
bool within(std::chrono::seconds limit, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(SingleInstance, ALaterStartRestoresTheRunningClientsWindowAndEnds) {
  // Names of this test's own, so that no other program's guard or window is met.
  const std::string pid = std::to_string(GetCurrentProcessId());
  const std::string name = "korvalen-test-instance-" + pid;
  const std::string window_class = "KorvalenTestWindow" + pid;
  {
    Child holder(quoted(beside_tests(L"instance_holder.exe")) + L" " + argument(wide(name)) + L" " +
                 argument(wide(window_class)));
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.read_line(), "ready");
    HWND window = FindWindowW(wide(window_class).c_str(), nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(IsIconic(window));

    auto later = claim_single_instance(name, {});
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(*later) << "the holder's guard is not seen";
    EXPECT_TRUE(show_running_instance({}, window_class));
    EXPECT_TRUE(within(20s, [&] { return !IsIconic(window) && IsWindowVisible(window); }))
        << "the running client's window stays minimised";
    EXPECT_TRUE(within(20s, [&] { return GetForegroundWindow() == window; }))
        << "the running client's window is not brought to the front";
  }
  // The holder has ended (its input closed, its end waited for): the guard went with it.
  auto next = claim_single_instance(name, {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
  auto while_held = claim_single_instance(name, {});
  ASSERT_TRUE(while_held);
  EXPECT_FALSE(*while_held);
  EXPECT_FALSE(show_running_instance({}, window_class)) << "no window of that class is left";
}

}  // namespace
}  // namespace korvalen::platform
