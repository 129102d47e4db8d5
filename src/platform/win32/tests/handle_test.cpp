// The one owner of the Windows layer's handles. Each handle here is a named event, so whether the
// owner closed it shows in the system itself: the name is gone once its last handle is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/win32/text.hpp"

namespace korvalen::platform {
namespace {

std::wstring event_name(const char* which) {
  return L"Local\\korvalen-owner-" + win32::wide(which) + L"-" +
         std::to_wstring(GetCurrentProcessId());
}

HANDLE new_event(const char* which) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, event_name(which).c_str());
  EXPECT_NE(event, nullptr) << win32::last_error_text();
  return event;
}

bool exists(const char* which) {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, event_name(which).c_str());
  if (event == nullptr) return false;
  CloseHandle(event);
  return true;
}

TEST(WindowsHandle, AMoveHandsOverAndAMoveAssignmentClosesWhatWasHeld) {
  win32::Handle target(new_event("target"));
  {
    win32::Handle first(new_event("first"));
    win32::Handle moved(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_TRUE(moved.valid());
    target = std::move(moved);
    EXPECT_FALSE(moved.valid());
  }
  // The emptied holders closed nothing when they went; the old target went at the assignment.
  EXPECT_TRUE(exists("first"));
  EXPECT_FALSE(exists("target"));
  target.reset();
  EXPECT_FALSE(exists("first"));
  // A failed open is no handle, whichever of the two failure values the function gives.
  EXPECT_FALSE(win32::Handle(INVALID_HANDLE_VALUE).valid());
  EXPECT_FALSE(win32::Handle(nullptr).valid());
}

TEST(WindowsHandle, ReleaseHandsTheHandleOverAndCloseReportsFailureOnce) {
  HANDLE raw = nullptr;
  {
    win32::Handle held(new_event("released"));
    raw = held.release();
    EXPECT_FALSE(held.valid());
  }
  EXPECT_TRUE(exists("released"));
  CloseHandle(raw);
  EXPECT_FALSE(exists("released"));

  {
    win32::Handle closed(new_event("closed"));
    EXPECT_TRUE(closed.close().has_value());
    EXPECT_FALSE(exists("closed"));
    EXPECT_FALSE(closed.valid());
    // The system is free to give the closed number to the next handle: a second close, by hand
    // or when the holder goes, must not reach it.
    HANDLE next = new_event("next");
    EXPECT_TRUE(closed.close().has_value());
    EXPECT_TRUE(exists("next"));
    win32::Handle owner(next);
  }
  EXPECT_FALSE(exists("next"));

  // A number far past any the process holds: the close fails with the system's text.
  win32::Handle bogus(reinterpret_cast<HANDLE>(std::uintptr_t{0x7ffffff0}));
  auto failed = bogus.close();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("(os error 6)"), std::string::npos) << failed.error();
  EXPECT_FALSE(bogus.valid());
}

}  // namespace
}  // namespace korvalen::platform
