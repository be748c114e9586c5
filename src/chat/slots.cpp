/*
 * Keeps the holders of places in order of arrival under one mutex, evicting a waiting one when
 * full.
 */
#include "chat/slots.h"

#include <algorithm>

namespace orvane::chat {

bool Slots::take(Holder& h) {
  std::lock_guard lock(mu_);
  if (held_.size() >= cap_) {
    auto victim = held_.end();
    // The oldest handshake goes first, even if a silent holder came earlier.
    for (const Stage waiting : {Stage::HANDSHAKE, Stage::SILENT}) {
      victim = std::find_if(held_.begin(), held_.end(),
                            [&](const Holder* x) { return x->stage() == waiting; });
      if (victim != held_.end()) break;
    }
    if (victim == held_.end()) return false;
    (*victim)->evict();
    held_.erase(victim);
  }
  held_.push_back(&h);
  return true;
}

void Slots::leave(Holder& h) {
  std::lock_guard lock(mu_);
  // An evicted holder is already off the list; remove then finds nothing.
  held_.remove(&h);
}

std::size_t Slots::size() {
  std::lock_guard lock(mu_);
  return held_.size();
}

}  // namespace orvane::chat
