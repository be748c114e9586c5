// One job that changes Live at a time in this process. Builders address the tracks they make by
// index from the track count they read once, so two builds (or a build and an arrangement) that
// interleave their commands put clips on each other's tracks. Builds of either runner and
// arrangements therefore take turns, in the order they asked; scans only read and take none.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace orvane::chat {

class LiveJobs {
 public:
  // Held while a job runs; the next job in line starts when it goes.
  class Turn {
   public:
    explicit Turn(LiveJobs* jobs) : jobs_(jobs) {}
    Turn(Turn&& other) noexcept : jobs_(other.jobs_) { other.jobs_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    LiveJobs* jobs_;
  };

  // Waits until every job that asked earlier has ended.
  Turn wait_turn();
  // Jobs waiting for their turn now.
  std::size_t waiting() const;

 private:
  void end_turn();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// The one line of this process.
LiveJobs& live_jobs();

}  // namespace orvane::chat
