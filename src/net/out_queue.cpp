/*
 * Holds a chat's unsent bytes in a deque of malloc'd blocks and bounds what all chats hold
 * together. push fills the last block before it makes another, while front and pop_sent drain the
 * first. push, pop_sent and clear return the change in spent_, the amounts that OutgoingMemory's
 * add and release count in.
 */
#include "net/out_queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/payload.h"

namespace orvane::chat {

namespace {

constexpr std::size_t PAGE = 4096;
// The allocator's header before a block, rounded with it to whole pages.
constexpr std::size_t ALLOC_HEADER = 16;

}  // namespace

OutQueue::~OutQueue() { clear(false); }

// A block is counted as the pages the allocator maps for it and its place in the deque.
std::size_t OutQueue::cost(std::size_t capacity) {
  // For a capacity of 262144, the header makes 262160 bytes, which round up to 65 pages or 266240
  // bytes, plus sizeof(Block).
  return (capacity + ALLOC_HEADER + PAGE - 1) / PAGE * PAGE + sizeof(Block);
}

std::size_t OutQueue::cost_of(std::string_view bytes) const {
  std::size_t room = 0;
  if (!blocks_.empty()) room = blocks_.back().capacity - blocks_.back().end;
  if (bytes.size() <= room) return 0;
  // Only the part that does not fit in the last block needs a new one, as in push; the two must
  // stay in step.
  return cost(std::max(QUEUE_BLOCK, bytes.size() - room));
}

std::size_t OutQueue::push(std::string_view bytes) {
  return_large_blocks_to_system();
  std::size_t added = 0;
  if (!blocks_.empty()) {
    Block& back = blocks_.back();
    const std::size_t k = std::min(bytes.size(), back.capacity - back.end);
    std::memcpy(back.bytes.get() + back.end, bytes.data(), k);
    back.end += k;
    bytes.remove_prefix(k);
  }
  if (!bytes.empty()) {
    const std::size_t capacity = std::max(QUEUE_BLOCK, bytes.size());
    char* p = static_cast<char*>(std::malloc(capacity));
    if (!p) throw std::bad_alloc();
    blocks_.push_back(Block{{p, &std::free}, capacity, 0, bytes.size()});
    std::memcpy(p, bytes.data(), bytes.size());
    added = cost(capacity);
    spent_.fetch_add(added, std::memory_order_relaxed);
  }
  return added;
}

std::string_view OutQueue::front() const {
  if (blocks_.empty()) return {};
  const Block& b = blocks_.front();
  return {b.bytes.get() + b.begin, b.end - b.begin};
}

std::size_t OutQueue::pop_sent(std::size_t n) {
  if (blocks_.empty()) return 0;
  Block& b = blocks_.front();
  b.begin += std::min(n, b.end - b.begin);
  // A partly sent block still counts whole, since its memory is freed only once its last byte has
  // gone.
  if (b.begin < b.end) return 0;
  const std::size_t freed = cost(b.capacity);
  blocks_.pop_front();
  spent_.fetch_sub(freed, std::memory_order_relaxed);
  return freed;
}

std::size_t OutQueue::clear(bool keep_front) {
  std::size_t freed = 0;
  // Blocks go from the back, so the front one, which a send may still be reading, is the one left.
  while (blocks_.size() > (keep_front ? 1u : 0u)) {
    freed += cost(blocks_.back().capacity);
    blocks_.pop_back();
  }
  spent_.fetch_sub(freed, std::memory_order_relaxed);
  return freed;
}

void OutgoingMemory::join(Holder& h) {
  std::lock_guard lock(mu_);
  holders_.push_back(&h);
}

void OutgoingMemory::leave(Holder& h) {
  std::lock_guard lock(mu_);
  holders_.remove(&h);
}

void OutgoingMemory::add(std::size_t n) {
  // fetch_add returns the old total, so n is added again to compare the new one. Reaching the
  // limit exactly is allowed, and below it no lock is taken.
  if (spent_.fetch_add(n, std::memory_order_relaxed) + n <= limit_) return;
  // Ended holders report nothing queued, so each is ended at most once here.
  std::lock_guard lock(mu_);
  while (spent() > limit_) {
    Holder* most = nullptr;
    std::size_t most_queued = 0;
    for (Holder* h : holders_) {
      const std::size_t q = h->queued();
      if (q > most_queued) {
        most = h;
        most_queued = q;
      }
    }
    if (!most) return;
    // Runs with mu_ held, so it must not call join, leave or add. release takes no lock, and
    // through it the total falls for the next check of the loop.
    most->end_not_reading();
  }
}

void OutgoingMemory::release(std::size_t n) noexcept {
  spent_.fetch_sub(n, std::memory_order_relaxed);
}

OutgoingMemory& outgoing_memory() {
  // Never destroyed: a chat's detached thread may still leave it while the process exits.
  static OutgoingMemory& memory = *new OutgoingMemory(OUTGOING_BUDGET);
  return memory;
}

}  // namespace orvane::chat
