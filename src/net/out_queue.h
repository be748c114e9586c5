// What waits to go to a chat: its bytes held in large blocks, counted as the memory they take,
// and the bound on what all chats' queues hold together.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>

namespace orvane::chat {

// The memory one chat's queue may take before the chat is ended for not reading.
inline constexpr std::size_t SEND_QUEUE_LIMIT = 8 * 1024 * 1024;
// The memory all chats' queues may take together; past it the chat with the most queued is ended.
inline constexpr std::size_t OUTGOING_BUDGET = 64 * 1024 * 1024;
// Queued messages are joined into blocks of this size (a larger message takes a block of its
// own). Blocks this large come from pages of their own, which go back to the system when freed.
inline constexpr std::size_t QUEUE_BLOCK = 256 * 1024;

// One chat's queue. Not locked: its connection guards it. Each block is counted whole, with the
// allocator's share, from the moment it is made until it is freed.
class OutQueue {
 public:
  OutQueue() = default;
  ~OutQueue();
  OutQueue(const OutQueue&) = delete;
  OutQueue& operator=(const OutQueue&) = delete;

  // The memory the queue takes now; may be read without the connection's lock.
  std::size_t spent() const { return spent_.load(std::memory_order_relaxed); }
  bool empty() const { return blocks_.empty(); }
  // What `push(bytes)` would add to spent().
  std::size_t cost_of(std::string_view bytes) const;
  // Appends; returns what it added to spent().
  std::size_t push(std::string_view bytes);
  // The front block's unsent bytes. They stay valid while it is being sent: pushes only write
  // past them, and only pop_sent or clear(false) free it.
  std::string_view front() const;
  // `n` bytes of the front have gone; a block sent whole is freed. Returns what left spent().
  std::size_t pop_sent(std::size_t n);
  // Frees every block, or every one but the front when it is being sent. Returns what left
  // spent().
  std::size_t clear(bool keep_front);

 private:
  struct Block {
    std::unique_ptr<char, void (*)(void*)> bytes;
    std::size_t capacity, begin, end;
  };
  static std::size_t cost(std::size_t capacity);

  std::deque<Block> blocks_;
  std::atomic<std::size_t> spent_{0};
};

// The outgoing memory of all chats together. A queue that grows tells it; past the limit the
// chat with the most queued is ended.
class OutgoingMemory {
 public:
  class Holder {
   public:
    virtual ~Holder() = default;
    virtual std::size_t queued() const = 0;
    // Ends the chat as not reading and gives its queue's memory back (through release).
    virtual void end_not_reading() noexcept = 0;
  };

  explicit OutgoingMemory(std::size_t limit) : limit_(limit) {}
  void join(Holder& h);
  // Called before `h` is destroyed, and before its socket is closed.
  void leave(Holder& h);
  // Counts `n` more bytes; past the limit ends the holder with the most queued, which may be
  // the caller's own. The caller holds none of its holders' locks.
  void add(std::size_t n);
  void release(std::size_t n) noexcept;
  std::size_t spent() const { return spent_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> spent_{0};
  std::mutex mu_;
  std::list<Holder*> holders_;
};

// The bound the bridge's chats share.
OutgoingMemory& outgoing_memory();

}  // namespace orvane::chat
