// Threads with a chosen stack reservation and a name that debuggers and crash reports show.
#include <gtest/gtest.h>

#include "platform/thread.hpp"
#include "platform/win32/text.hpp"

namespace korvalen::platform {
namespace {

TEST(WindowsSizedThread, RunsOnItsOwnThreadWithTheGivenStackAndName) {
  ULONG_PTR low = 0, high = 0;
  std::string name;
  DWORD caller = GetCurrentThreadId(), runner = caller;
  auto done = run_on_sized_thread("config-builder-long", 8 * 1024 * 1024, [&] {
    GetCurrentThreadStackLimits(&low, &high);
    runner = GetCurrentThreadId();
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR description = nullptr;
    if (get && SUCCEEDED(get(GetCurrentThread(), &description)) && description) {
      name = win32::utf8(description);
      LocalFree(description);
    }
    // Most of the reservation is usable: a deep frame does not overflow.
    volatile char deep[6 * 1024 * 1024];
    deep[0] = 1;
    deep[sizeof deep - 1] = deep[0];
  });
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_NE(runner, caller);
  EXPECT_GE(high - low, 8u * 1024 * 1024);
  EXPECT_EQ(name, "config-builder-");
}

TEST(WindowsSizedThread, AnImpossibleStackIsTheSystemsError) {
  bool ran = false;
  auto done = run_on_sized_thread("x", std::size_t(1) << 62, [&] { ran = true; });
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().find("(os error "), std::string::npos) << done.error();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace korvalen::platform
