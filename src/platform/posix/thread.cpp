// POSIX threads with an explicit stack size and name, joined before returning.
#include <pthread.h>

#include "platform/error_text.hpp"
#include "platform/thread.hpp"

namespace korvalen::platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* raw) {
  auto* start = static_cast<Start*>(raw);
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_sized_thread(const std::string& name,
                                                     std::size_t stack_bytes,
                                                     std::function<void()> body) {
  Start start{name, std::move(body)};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(errno_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(errno_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace korvalen::platform
