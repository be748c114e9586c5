#include "net/read_ahead.h"

#include <stdexcept>
#include <system_error>

namespace orvane::chat {

std::size_t ReadAhead::JobConnection::read_some(char*, std::size_t) {
  // The helper is the chat's only reader while the job runs.
  throw std::logic_error("a job does not read its chat");
}

std::optional<Frame> ReadAhead::next() {
  if (left_) {
    held_.clear();
    held_bytes_ = 0;
    return std::nullopt;
  }
  if (!held_.empty()) {
    Frame frame = std::move(held_.front());
    held_.pop_front();
    held_bytes_ -= frame.payload.size();
    return frame;
  }
  return frames_.next();
}

void ReadAhead::during(const std::function<void(Connection&)>& job) {
  start();
  struct Stop {
    ReadAhead& ahead;
    ~Stop() { ahead.stop(); }
  } stop{*this};
  job(job_);
}

void ReadAhead::start() {
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
    idle_ = false;
  }
  try {
    helper_ = std::thread([this] { read_on(); });
  } catch (const std::system_error&) {
    std::lock_guard lock(mu_);
    idle_ = true;
  }
}

void ReadAhead::stop() noexcept {
  if (!helper_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  helper_.join();
  std::lock_guard lock(mu_);
  idle_ = true;
}

void ReadAhead::set_idle(bool idle) {
  {
    std::lock_guard lock(mu_);
    idle_ = idle;
  }
  if (idle) cv_.notify_all();
}

// Once the helper has read what has arrived, the answer stands; a frame that is still arriving
// (a large upload) is not waited for longer than LEAVE_LOOK, since it cannot be a Close frame.
bool ReadAhead::left() {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, LEAVE_LOOK, [this] { return left_ || idle_; });
  return left_;
}

// The helper: a frame is begun only once bytes for it are there, so between frames it never
// waits past a tick and sees the job end; within a frame the connection's stall limit bounds it.
void ReadAhead::read_on() noexcept {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (stopping_) return;
      if (held_.size() >= READ_AHEAD_FRAMES || held_bytes_ >= READ_AHEAD_BYTES) {
        idle_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return stopping_; });
        return;
      }
    }
    try {
      if (!frames_.buffered() && !conn_.readable_within(std::chrono::milliseconds(0))) {
        set_idle(true);
        if (!conn_.readable_within(READ_AHEAD_TICK)) continue;
      }
      set_idle(false);
      auto frame = frames_.next();
      std::lock_guard lock(mu_);
      if (!frame || frame->opcode == CLOSE) {
        left_ = true;
        cv_.notify_all();
        return;
      }
      held_bytes_ += frame->payload.size();
      held_.push_back(std::move(*frame));
    } catch (...) {
      // A reset, a stall, a frame beyond the limits: the connection ends, so the chat has left.
      std::lock_guard lock(mu_);
      left_ = true;
      cv_.notify_all();
      return;
    }
  }
}

}  // namespace orvane::chat
