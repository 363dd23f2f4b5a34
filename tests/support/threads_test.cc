/*
 * Tests parallel_for and run_on_own_stack from support/threads.h. The parallel_for tests check
 * that each index below count is visited exactly once across edge sizes, and that an exception
 * thrown by one item reaches the caller only after all workers stopped. The run_on_own_stack tests
 * check that the body runs on another thread with at least the requested stack and finishes before
 * the call returns, and that a refused size gives an error without running the body.
 */
#include "support/threads.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace mv {
namespace {

TEST(ParallelFor, CallsEveryIndexExactlyOnce) {
  struct Case {
    size_t count;
    size_t max_threads;
    size_t min_per_thread;
  };
  // Cases cover no items, fewer items than min_per_thread, a single thread and many threads.
  for (Case c : {Case{0, 4, 64}, Case{1, 4, 64}, Case{63, 4, 64}, Case{64, 4, 1}, Case{5000, 4, 64},
                 Case{5000, 1, 64}, Case{5000, 16, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " items, " << c.max_threads << " threads");
    auto seen = std::make_unique<std::atomic<int>[]>(c.count + 1);
    parallel_for(c.count, [&](size_t i) { seen[i].fetch_add(1); }, c.max_threads, c.min_per_thread);
    for (size_t i = 0; i < c.count; i++) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
  }
}

TEST(ParallelFor, AnItemsExceptionReachesTheCallerAfterEveryThreadEnded) {
  std::atomic<size_t> running{0};
  std::atomic<size_t> done{0};
  auto item = [&](size_t i) {
    running.fetch_add(1);
    // Throwing before the decrement leaves exactly this item counted in running.
    if (i == 100) throw std::runtime_error("item 100 failed");
    done.fetch_add(1);
    running.fetch_sub(1);
  };
  try {
    parallel_for(5000, item, 4, 1);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 100 failed");
  }
  // Only the failed item is still counted as running: no thread is left
  // working after the call has ended.
  EXPECT_EQ(running.load(), 1u);
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

TEST(RunOnOwnStack, RunsTheBodyOnAThreadWithThatStackAndWaitsForIt) {
  constexpr size_t kStack = 8 * 1024 * 1024;
  pthread_t caller = pthread_self();
  bool other_thread = false;
  size_t stack = 0;
  bool ended = false;
  auto ran = run_on_own_stack(
      [&] {
        other_thread = !pthread_equal(pthread_self(), caller);
        pthread_attr_t attr;
        // If pthread_getattr_np fails, stack stays 0 and the size check below fails.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &stack);
          pthread_attr_destroy(&attr);
        }
        ended = true;
      },
      kStack);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_TRUE(ended);  // returned only after the body
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kStack);
}

TEST(RunOnOwnStack, AStackTheSystemRefusesIsAnErrorAndTheBodyNeverRuns) {
  bool ran_body = false;
  // A 1-byte stack is below the system minimum, so creation is expected to fail with EINVAL.
  auto ran = run_on_own_stack([&] { ran_body = true; }, 1);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), std::string(std::strerror(EINVAL)));
  EXPECT_FALSE(ran_body);
}

}  // namespace
}  // namespace mv
