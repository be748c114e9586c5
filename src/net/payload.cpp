#include "net/payload.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace orvane::chat {

bool PayloadBudget::acquire(std::uint64_t n, const Claimant* who) {
  const bool stranger = strangers_limit_ > 0 && who && !who->trusted();
  const std::uint64_t part = stranger ? strangers_limit_ : limit_ - strangers_limit_;
  n = std::min(n, part);
  std::unique_lock lock(mu_);
  const auto fits = [&] {
    return stranger ? strangers_held_ + n <= part : held_ - strangers_held_ + n <= part;
  };
  if (!fits()) {
    ++waiting_;
    room_.wait(lock, [&] { return fits() || (who && who->abandoned()); });
    --waiting_;
    if (!fits()) throw std::system_error(std::make_error_code(std::errc::connection_aborted));
  }
  held_ += n;
  if (stranger) strangers_held_ += n;
  return stranger;
}

void PayloadBudget::release(std::uint64_t n, bool stranger) noexcept {
  n = std::min(n, stranger ? strangers_limit_ : limit_ - strangers_limit_);
  {
    std::lock_guard lock(mu_);
    held_ -= std::min(n, held_);
    if (stranger) strangers_held_ -= std::min(n, strangers_held_);
  }
  room_.notify_all();
}

void PayloadBudget::wake() {
  std::lock_guard lock(mu_);
  room_.notify_all();
}

std::uint64_t PayloadBudget::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::uint64_t PayloadBudget::held_by_strangers() const {
  std::lock_guard lock(mu_);
  return strangers_held_;
}

std::size_t PayloadBudget::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

PayloadBudget& payload_budget() {
  // Never destroyed: a chat's detached thread may still wait in it, or give its share back, while
  // the process exits.
  static PayloadBudget& budget = *new PayloadBudget(PAYLOAD_BUDGET, STRANGERS_SHARE);
  return budget;
}

Payload::Payload(std::size_t n, PayloadBudget* budget, const Claimant* who) {
  return_large_blocks_to_system();
  // Small payloads stay outside the budget: at most one per connection, a few MiB in all.
  if (n < UNCOUNTED_PAYLOAD) budget = nullptr;
  const bool stranger = budget && budget->acquire(n, who);
  // Untouched pages of a large block cost no memory: a peer that announces much and sends
  // little holds little more than it sent.
  bytes_ = static_cast<char*>(std::malloc(n + PAYLOAD_PADDING));
  if (!bytes_) {
    if (budget) budget->release(n, stranger);
    throw std::bad_alloc();
  }
  if (n >= 4 * 1024 * 1024) prefer_large_pages(bytes_, n);
  std::memset(bytes_ + n, 0, PAYLOAD_PADDING);
  size_ = room_ = n;
  budget_ = budget;
  share_ = budget ? n : 0;
  stranger_ = stranger;
}

Payload::Payload(Payload&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)),
      budget_(std::exchange(other.budget_, nullptr)),
      share_(std::exchange(other.share_, 0)),
      stranger_(std::exchange(other.stranger_, false)) {}

Payload& Payload::operator=(Payload&& other) noexcept {
  if (this != &other) {
    reset();
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
    budget_ = std::exchange(other.budget_, nullptr);
    share_ = std::exchange(other.share_, 0);
    stranger_ = std::exchange(other.stranger_, false);
  }
  return *this;
}

void Payload::reset() noexcept {
  std::free(bytes_);
  if (budget_) budget_->release(share_, stranger_);
  bytes_ = nullptr;
  size_ = room_ = 0;
  budget_ = nullptr;
  share_ = 0;
  stranger_ = false;
}

char* Payload::extend(std::size_t n, std::size_t most, PayloadBudget* budget, const Claimant* who) {
  return_large_blocks_to_system();
  const std::size_t want = size_ + n;
  if (budget && !budget_ && want >= UNCOUNTED_PAYLOAD) {
    stranger_ = budget->acquire(most, who);
    budget_ = budget;
    share_ = std::min<std::uint64_t>(most, budget->limit());
  }
  if (want > room_ || !bytes_) {
    // A counted payload holds the share of `most` already, and takes room for all of it at once:
    // no copy as it grows, and pages never written cost no memory. Below that, doubling.
    const std::size_t room =
        budget_ ? most : std::max(want, std::min(most, std::max(room_ * 2, UNCOUNTED_PAYLOAD)));
    void* bytes = std::realloc(bytes_, room + PAYLOAD_PADDING);
    if (!bytes) throw std::bad_alloc();
    bytes_ = static_cast<char*>(bytes);
    room_ = room;
    if (room >= 4 * 1024 * 1024) prefer_large_pages(bytes_, room);
  }
  char* at = bytes_ + size_;
  size_ = want;
  return at;
}

void Payload::settle() noexcept {
  if (bytes_) std::memset(bytes_ + size_, 0, PAYLOAD_PADDING);
  if (budget_ && share_ > size_) {
    budget_->release(share_ - size_, stranger_);
    share_ = size_;
  }
}

}  // namespace orvane::chat
