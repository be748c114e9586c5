#include "chat/live_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace orvane::chat {
namespace {

// Jobs that ask while one runs start one after another, in the order they asked.
TEST(LiveJobs, OneAtATimeInArrivalOrder) {
  LiveJobs jobs;
  std::mutex mu;
  std::vector<int> order;
  int running = 0, most = 0;
  std::vector<std::thread> threads;
  {
    const auto first = jobs.wait_turn();
    for (int i = 0; i < 5; ++i) {
      threads.emplace_back([&, i] {
        const auto turn = jobs.wait_turn();
        {
          std::lock_guard lock(mu);
          order.push_back(i);
          most = std::max(most, ++running);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(mu);
        --running;
      });
      // The next one asks only once this one waits in line.
      ASSERT_TRUE(test::eventually([&] { return jobs.waiting() == std::size_t(i) + 1; }));
    }
    std::lock_guard lock(mu);
    EXPECT_TRUE(order.empty());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(most, 1);
  EXPECT_EQ(jobs.waiting(), 0u);
  const auto again = jobs.wait_turn();  // the line is free again
}

}  // namespace
}  // namespace orvane::chat
