// A clock for testing a real, never-ending thread loop: it records every sleep, lets the first
// `free_sleeps` return at once, then parks the calling thread for good, so a test can look at the
// loop's cadence and then leave the detached thread harmlessly blocked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/system.hpp"

namespace korvalen::test_support {

class ParkingClock final : public platform::Clock {
 public:
  explicit ParkingClock(std::size_t free_sleeps) : free_sleeps_(free_sleeps) {}

  std::chrono::system_clock::time_point utc_now() override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep(std::chrono::milliseconds duration) override {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(duration);
    changed_.notify_all();
    if (sleeps_.size() > free_sleeps_) changed_.wait(lock, [] { return false; });
  }

  // Waits (half a minute at most) until the thread is parked; gives the sleeps it made.
  std::vector<std::chrono::milliseconds> wait_parked(
      std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return sleeps_.size() > free_sleeps_; });
    return sleeps_;
  }

 private:
  std::size_t free_sleeps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace korvalen::test_support
