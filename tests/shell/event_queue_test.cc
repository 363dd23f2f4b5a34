#include "shell/event_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace mv {
namespace {

TEST(EventQueue, OnlyTheFirstEventOfABatchAsksForADrain) {
  EventQueue queue;
  EXPECT_TRUE(queue.push("toast", "1"));
  EXPECT_FALSE(queue.push("game-changed", "2"));
  EXPECT_FALSE(queue.push("toast", "3"));
  auto batch = queue.take();
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0].name, "toast");
  EXPECT_EQ(batch[1].payload, "2");
  EXPECT_EQ(batch[2].payload, "3");
  // A drained queue asks again, and an empty drain is harmless.
  EXPECT_TRUE(queue.push("toast", "4"));
  EXPECT_EQ(queue.take().size(), 1u);
  EXPECT_TRUE(queue.take().empty());
}

// Events from many threads, drained while they are pushed: each thread's
// arrive in its own order and every event is drained exactly once.
TEST(EventQueue, KeepsEachThreadsOrderWhileDraining) {
  EventQueue queue;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) queue.push(std::to_string(t), std::to_string(i));
    });
  }
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  for (int spins = 0; seen < kThreads * kEach && spins < 10'000'000; ++spins) {
    for (const auto& event : queue.take()) {
      int t = std::stoi(event.name);
      EXPECT_EQ(std::stoi(event.payload), next[t]) << "thread " << t;
      next[t] = std::stoi(event.payload) + 1;
      ++seen;
    }
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen, kThreads * kEach);
  EXPECT_TRUE(queue.take().empty());
  EXPECT_TRUE(queue.push("after", "x"));
}

}  // namespace
}  // namespace mv
