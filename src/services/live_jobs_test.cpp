#include "services/live_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace orvane::chat {
namespace {

using namespace std::chrono_literals;

// Jobs that ask while one runs start one after another, in the order they asked.
TEST(LiveJobs, OneAtATimeInArrivalOrder) {
  // Shared with a thread that may outlive a failed test.
  const auto jobs = std::make_shared<LiveJobs>();
  std::mutex mu;
  std::vector<int> order;
  int running = 0, most = 0;
  std::vector<std::thread> threads;
  {
    const auto first = jobs->wait_turn();
    ASSERT_TRUE(first);
    for (int i = 0; i < 5; ++i) {
      threads.emplace_back([&, i] {
        const auto turn = jobs->wait_turn();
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
      ASSERT_TRUE(test::eventually([&] { return jobs->waiting() == std::size_t(i) + 1; }));
    }
    std::lock_guard lock(mu);
    EXPECT_TRUE(order.empty());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(most, 1);
  EXPECT_EQ(jobs->waiting(), 0u);
  // The line is free again: a job asking now gets its turn at once.
  auto again = std::make_shared<std::promise<bool>>();
  std::thread([jobs, again] { again->set_value(jobs->wait_turn().has_value()); }).detach();
  auto got = again->get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(got.get());
}

// A job told how many are ahead of it; one whose chat leaves gives its place up, and the jobs
// behind it move on without it.
TEST(LiveJobs, WaitingJobsAreToldAndThoseWhoLeaveAreSkipped) {
  const auto jobs = std::make_shared<LiveJobs>(8, 10ms);
  std::atomic<bool> second_gone{false};
  std::mutex mu;
  std::vector<std::string> events;
  auto job = [&](const std::string& name, const std::function<bool()>& gone) {
    const auto turn = jobs->wait_turn(gone, [&](std::size_t ahead) {
      std::lock_guard lock(mu);
      events.push_back(name + " waits behind " + std::to_string(ahead));
    });
    std::lock_guard lock(mu);
    events.push_back(name + (turn ? " runs" : " gave up"));
  };
  std::vector<std::thread> threads;
  {
    const auto first = jobs->wait_turn();
    threads.emplace_back(job, "second", [&] { return second_gone.load(); });
    ASSERT_TRUE(test::eventually([&] { return jobs->waiting() == 1; }));
    threads.emplace_back(job, "third", [] { return false; });
    ASSERT_TRUE(test::eventually([&] { return jobs->waiting() == 2; }));
    second_gone = true;
    ASSERT_TRUE(test::eventually([&] { return jobs->waiting() == 1; }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(events, (std::vector<std::string>{"second waits behind 1", "third waits behind 2",
                                              "second gave up", "third runs"}));
}

// A chat that left by the time its turn comes sends nothing; past the waiting limit a job is
// refused at once, before it takes a place.
TEST(LiveJobs, TurnOfALeftChatIsSkippedAndTheLineIsBounded) {
  LiveJobs jobs(2, 10ms);
  std::vector<std::thread> threads;
  std::atomic<int> ran{0};
  std::atomic<bool> leave{false};
  {
    const auto first = jobs.wait_turn();
    threads.emplace_back([&] {
      if (jobs.wait_turn([&] { return leave.load(); })) ++ran;
    });
    threads.emplace_back([&] {
      if (jobs.wait_turn()) ++ran;
    });
    ASSERT_TRUE(test::eventually([&] { return jobs.waiting() == 2; }));
    EXPECT_THROW(jobs.wait_turn(), LiveBusy);
    EXPECT_EQ(jobs.waiting(), 2u);
    leave = true;
    ASSERT_TRUE(test::eventually([&] { return jobs.waiting() == 1; }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(jobs.wait_turn([] { return true; }));  // free, but its chat is gone
  EXPECT_TRUE(jobs.wait_turn());
}

TEST(LiveJobs, WaitingLineFollowsTheNarrationLanguage) {
  const struct {
    const char* lang;  // nullptr: unset
    std::size_t ahead;
    const char* line;
  } cases[] = {
      {"en", 1, "waiting for Live: 1 job is ahead of this one…"},
      {"en", 3, "waiting for Live: 3 jobs are ahead of this one…"},
      {"he", 2, "ממתין ל-Live: 2 עבודות לפני זו…"},
      {nullptr, 1,
       "ממתין ל-Live: עבודה אחת לפני זו… / waiting for Live: 1 job is ahead of this one…"},
      {"he-IL", 1,
       "ממתין ל-Live: עבודה אחת לפני זו… / waiting for Live: 1 job is ahead of this one…"},
  };
  for (const auto& c : cases) {
    if (c.lang) {
      test::set_env("ORVANE_LANG", c.lang);
    } else {
      test::unset_env("ORVANE_LANG");
    }
    EXPECT_EQ(waiting_line(c.ahead), c.line) << (c.lang ? c.lang : "unset");
  }
  test::unset_env("ORVANE_LANG");
}

}  // namespace
}  // namespace orvane::chat
