// A clock that only moves when told to: sleep() jumps time forward at once, so ticks of 250 ms,
// 15 s or an hour run instantly in tests.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/system.hpp"

namespace korvalen::test_support {

class ManualClock final : public platform::Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start =
                           std::chrono::system_clock::time_point(std::chrono::seconds(1772733849)))
      : utc_(start) {}

  std::chrono::system_clock::time_point utc_now() override {
    std::lock_guard lock(mutex_);
    return utc_;
  }
  std::chrono::steady_clock::time_point monotonic_now() override {
    std::lock_guard lock(mutex_);
    return mono_;
  }
  void sleep(std::chrono::milliseconds duration) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    utc_ += duration;
    mono_ += duration;
  }
  void advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    utc_ += duration;
    mono_ += duration;
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point utc_;
  std::chrono::steady_clock::time_point mono_{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace korvalen::test_support
