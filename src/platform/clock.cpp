// The real clock: the same standard-library clocks and sleep on every system.
#include <thread>

#include "platform/system.hpp"

namespace korvalen::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point utc_now() override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& default_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace korvalen::platform
