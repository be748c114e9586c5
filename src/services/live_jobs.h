// One job that changes Live at a time in this process. Builders address the tracks they make by
// index from the track count they read once, so two builds (or a build and an arrangement) that
// interleave their commands put clips on each other's tracks. Builds of either runner and
// arrangements therefore take turns, in the order they asked; scans only read and take none. A
// job whose chat leaves while it waits gives its place up, and only so many may wait at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/connection.h"

namespace orvane::chat {

// Jobs that may wait for their turn at once; one more is refused. Each waits for a whole build
// or arrangement before it, so a longer line would only keep its last chat waiting for minutes.
inline constexpr std::size_t MAX_WAITING = 8;
// How often a waiting job asks whether its chat is still there.
inline constexpr std::chrono::milliseconds GONE_CHECK{200};

// A job refused because the line is full; what() is the text the chat is sent.
struct LiveBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LiveJobs {
 public:
  explicit LiveJobs(std::size_t max_waiting = MAX_WAITING,
                    std::chrono::milliseconds gone_check = GONE_CHECK)
      : max_waiting_(max_waiting), gone_check_(gone_check) {}

  // Held while a job runs; the next job in line starts when it goes.
  class Turn {
   public:
    Turn(LiveJobs* jobs, std::uint64_t ticket) : jobs_(jobs), ticket_(ticket) {}
    Turn(Turn&& other) noexcept : jobs_(other.jobs_), ticket_(other.ticket_) {
      other.jobs_ = nullptr;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    LiveJobs* jobs_;
    std::uint64_t ticket_;
  };

  // Waits until every job that asked earlier has ended or given up. When some are ahead,
  // `told(ahead)` is called once, before waiting. `gone()` is asked while waiting and once more
  // when the turn comes: true gives the place up and returns nothing. Throws LiveBusy, before
  // taking a place, when max_waiting jobs wait already.
  std::optional<Turn> wait_turn(const std::function<bool()>& gone = {},
                                const std::function<void(std::size_t ahead)>& told = {});
  // Jobs waiting for their turn now.
  std::size_t waiting() const;

 private:
  void leave(std::uint64_t ticket);

  const std::size_t max_waiting_;
  const std::chrono::milliseconds gone_check_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::list<std::uint64_t> line_;  // the first holds the turn
};

// The one line of this process.
LiveJobs& live_jobs();

// The progress line of a job that must wait, in the narration's language (ORVANE_LANG: "he",
// "en", else both, Hebrew first): `ahead` jobs are before it.
std::string waiting_line(std::size_t ahead);

// A job's turn for its chat: tells the chat when it must wait, answers "error" when the line is
// full, and gives the place up when the chat leaves. Nothing when the job is not to run.
std::optional<LiveJobs::Turn> take_turn(Connection& conn, LiveJobs& jobs = live_jobs());

}  // namespace orvane::chat
