/*
 * One mutex covers choosing a holder to evict, dropping it and seating the newcomer, so concurrent
 * calls cannot push the count past the cap.
 */
#include "net/slots.h"

#include <utility>

namespace orvane::chat {

bool Slots::take(Holder& h) {
  std::lock_guard lock(mu_);
  if (held_.size() >= cap_) {
    // The earliest stage goes first, and within a stage the one quiet for longest.
    auto victim = held_.end();
    std::pair<Stage, Clock::time_point> best{Stage::SPOKEN, {}};
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      const Stage stage = (*it)->stage();
      if (stage == Stage::SPOKEN) continue;
      const std::pair<Stage, Clock::time_point> key{stage, (*it)->since()};
      // Stage is compared before time: a handshake 1 s old goes before a connection idle for 60 s.
      if (victim == held_.end() || key < best) {
        victim = it;
        best = key;
      }
    }
    if (victim == held_.end()) return false;
    (*victim)->evict();
    // Erased at once, so the evicted holder's own later leave finds nothing to remove.
    held_.erase(victim);
  }
  held_.push_back(&h);
  return true;
}

void Slots::leave(Holder& h) {
  std::lock_guard lock(mu_);
  held_.remove(&h);
}

std::size_t Slots::size() {
  std::lock_guard lock(mu_);
  return held_.size();
}

}  // namespace orvane::chat
