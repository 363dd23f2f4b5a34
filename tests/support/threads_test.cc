#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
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
