#include "platform/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace tarnwick::thread {
namespace {

TEST(Thread, RunsOnTheStackAskedForAndJoins) {
  std::atomic<int> ran{0};
  std::size_t stack = 0;
  {
    auto t = Start(256 << 10, [&] {
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      }
      ++ran;
    });
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_TRUE(t->Joinable());
    // Moved and destroyed while still joinable: joined, not lost.
    Thread moved = std::move(*t);
    EXPECT_FALSE(t->Joinable());
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_GE(stack, 256u << 10);
  EXPECT_LT(stack, 1u << 20);
}

TEST(Thread, AStackTheSystemCannotGiveIsAnErrorNotAnAbort) {
  std::atomic<bool> ran{false};
  // More than a process's whole address space.
  auto t = Start(std::size_t{1} << 50, [&] { ran = true; });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text().rfind("cannot start a thread: ", 0), 0u) << t.error().Text();
  EXPECT_FALSE(ran.load());

  // A tiny request still gets a usable stack.
  auto small = Start(1, [&] { ran = true; });
  ASSERT_TRUE(small) << small.error().Text();
  small->Join();
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace tarnwick::thread
