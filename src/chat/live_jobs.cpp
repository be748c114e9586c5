#include "chat/live_jobs.h"

namespace orvane::chat {

LiveJobs::Turn::~Turn() {
  if (jobs_) jobs_->end_turn();
}

LiveJobs::Turn LiveJobs::wait_turn() {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return serving_ == ticket; });
  return Turn(this);
}

std::size_t LiveJobs::waiting() const {
  std::lock_guard lock(mu_);
  // The job being served holds a ticket too.
  const std::uint64_t in_line = next_ticket_ - serving_;
  return static_cast<std::size_t>(in_line ? in_line - 1 : 0);
}

void LiveJobs::end_turn() {
  {
    std::lock_guard lock(mu_);
    ++serving_;
  }
  cv_.notify_all();
}

LiveJobs& live_jobs() {
  // Never destroyed: a chat's detached thread may still hold a turn while the process exits.
  static LiveJobs& jobs = *new LiveJobs;
  return jobs;
}

}  // namespace orvane::chat
