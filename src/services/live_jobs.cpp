/*
 * Keeps a first-come line of tickets whose front ticket holds the turn, so jobs that change Live
 * run one after another. take_turn joins the line for a chat through wait_turn, which blocks until
 * its ticket reaches the front and hands back a Turn. Destroying that Turn calls leave, which
 * drops the ticket and wakes the waiters. mu_ guards the line and the ticket counter, and is
 * released around the callbacks.
 */
#include "services/live_jobs.h"

#include <fmt/format.h>

#include <algorithm>

#include "chat/build_messages.h"
#include "common/language.h"

namespace orvane::chat {

LiveJobs::Turn::~Turn() {
  if (jobs_) jobs_->leave(ticket_);
}

std::optional<LiveJobs::Turn> LiveJobs::wait_turn(const std::function<bool()>& gone,
                                                  const std::function<void(std::size_t)>& told) {
  std::unique_lock lock(mu_);
  // The front ticket runs rather than waits, hence size less one: with a limit of 8, nine tickets
  // in line refuse the tenth. The empty test keeps 0 - 1 from wrapping.
  if (!line_.empty() && line_.size() - 1 >= max_waiting_) {
    throw LiveBusy(fmt::format(
        "Live is busy: {} jobs are waiting for it already; try again when one has ended",
        line_.size() - 1));
  }
  const std::uint64_t ticket = next_ticket_++;
  line_.push_back(ticket);
  const std::size_t ahead = line_.size() - 1;
  if (ahead > 0 && told) {
    lock.unlock();
    told(ahead);
    lock.lock();
  }
  while (line_.front() != ticket) {
    cv_.wait_for(lock, gone_check_);
    if (line_.front() == ticket || !gone) continue;
    lock.unlock();
    const bool left = gone();
    lock.lock();
    // The turn may have come while the lock was off; the ticket then stays, and the check after
    // the loop gives it up through leave, which wakes the next job.
    if (left && line_.front() != ticket) {
      line_.remove(ticket);
      return std::nullopt;
    }
  }
  lock.unlock();
  // The chat may have gone in the last moments of the wait: its job then sends nothing to Live.
  if (gone && gone()) {
    leave(ticket);
    return std::nullopt;
  }
  return Turn(this, ticket);
}

std::size_t LiveJobs::waiting() const {
  std::lock_guard lock(mu_);
  return line_.empty() ? 0 : line_.size() - 1;
}

void LiveJobs::leave(std::uint64_t ticket) {
  {
    std::lock_guard lock(mu_);
    line_.remove(ticket);
  }
  // Wakes all waiters, because only the one whose ticket is now in front can go on.
  cv_.notify_all();
}

LiveJobs& live_jobs() {
  // Never destroyed: a chat's detached thread may still hold a turn while the process exits.
  static LiveJobs& jobs = *new LiveJobs;
  return jobs;
}

std::string waiting_line(std::size_t ahead) {
  const std::string language = lang();
  const std::string en =
      ahead == 1 ? "waiting for Live: 1 job is ahead of this one…"
                 : fmt::format("waiting for Live: {} jobs are ahead of this one…", ahead);
  const std::string he = ahead == 1 ? "ממתין ל-Live: עבודה אחת לפני זו…"
                                    : fmt::format("ממתין ל-Live: {} עבודות לפני זו…", ahead);
  if (language == "en") return en;
  if (language == "he") return he;
  return he + " / " + en;
}

std::optional<LiveJobs::Turn> take_turn(Connection& conn, LiveJobs& jobs) {
  try {
    return jobs.wait_turn([&conn] { return conn.gone(); },
                          [&conn](std::size_t ahead) { send_progress(conn, waiting_line(ahead)); });
  } catch (const LiveBusy& e) {
    send_error(conn, e.what());
    return std::nullopt;
  }
}

}  // namespace orvane::chat
