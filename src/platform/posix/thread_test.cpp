#include <pthread.h>

#include <gtest/gtest.h>

#include "platform/thread.hpp"

namespace korvalen::platform {
namespace {

TEST(SizedThread, RunsOnItsOwnThreadWithTheGivenStackAndName) {
  std::size_t stack = 0;
  char name[16] = {};
  bool other_thread = false;
  auto caller = pthread_self();
  auto done = run_on_sized_thread("config-builder-long", 8 * 1024 * 1024, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "config-builder-");
}

TEST(SizedThread, AnImpossibleStackIsTheSystemsError) {
  bool ran = false;
  auto done = run_on_sized_thread("x", 1, [&] { ran = true; });
  ASSERT_FALSE(done.has_value());
  EXPECT_FALSE(done.error().empty());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace korvalen::platform
