// The payload of an incoming frame: one allocation with room after its end for the message
// reader's wide loads, counted against the payload budget that all chat connections share.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace orvane::chat {

// Bytes after a payload's end that the message reader may read (simdjson's padding).
inline constexpr std::size_t PAYLOAD_PADDING = 64;
// The payload bytes that all chat connections together may hold at once; payloads below
// UNCOUNTED_PAYLOAD bytes are not counted.
inline constexpr std::uint64_t PAYLOAD_BUDGET = 256ull * 1024 * 1024;
inline constexpr std::size_t UNCOUNTED_PAYLOAD = 64 * 1024;
// The part of the budget that connections which have not yet shown the token share among them;
// chats that have shown it reserve from the rest, so strangers cannot keep them waiting.
inline constexpr std::uint64_t STRANGERS_SHARE = 64ull * 1024 * 1024;

// Who asks the budget for room.
class Claimant {
 public:
  virtual ~Claimant() = default;
  // Has shown the token: reserves from the budget but the strangers' share.
  virtual bool trusted() const = 0;
  // Has lost its place: stops waiting for room at once.
  virtual bool abandoned() const = 0;
};

// Counts payload bytes held; a frame that does not fit waits for room instead of failing.
class PayloadBudget {
 public:
  // With a strangers' share, strangers take room from it alone and everyone else from the rest;
  // without one, all take from the whole.
  explicit PayloadBudget(std::uint64_t limit, std::uint64_t strangers_share = 0)
      : limit_(limit), strangers_limit_(std::min(strangers_share, limit)) {}
  // Blocks until `n` more bytes fit in the claimant's part, then counts them; true when they were
  // counted in the strangers' share. More than the whole part is taken as the whole part, so a
  // frame that could never fit waits for an empty part instead. A claimant that is abandoned
  // while it waits gets std::system_error (connection_aborted). No claimant: trusted.
  bool acquire(std::uint64_t n, const Claimant* who = nullptr);
  void release(std::uint64_t n, bool stranger = false) noexcept;
  // Lets waiting claimants see that they were abandoned.
  void wake();
  std::uint64_t held() const;
  std::uint64_t held_by_strangers() const;
  std::size_t waiting() const;  // readers blocked in acquire()
  std::uint64_t limit() const { return limit_; }

 private:
  mutable std::mutex mu_;
  std::condition_variable room_;
  const std::uint64_t limit_;
  const std::uint64_t strangers_limit_;
  std::uint64_t held_ = 0;            // all parts
  std::uint64_t strangers_held_ = 0;  // of which the strangers'
  std::size_t waiting_ = 0;
};

// The budget the bridge's connections share.
PayloadBudget& payload_budget();

class Payload {
 public:
  Payload() = default;
  // Room for `n` bytes, not yet written, and the padding (zeroed). With a budget, `n` bytes from
  // UNCOUNTED_PAYLOAD on are counted in the part of it `who` may use (waiting for room) until the
  // payload is freed.
  explicit Payload(std::size_t n, PayloadBudget* budget = nullptr, const Claimant* who = nullptr);
  ~Payload() { reset(); }
  Payload(Payload&& other) noexcept;
  Payload& operator=(Payload&& other) noexcept;
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;

  char* data() { return bytes_; }
  const char* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return size_ + PAYLOAD_PADDING; }
  std::string_view view() const { return {bytes_, size_}; }
  operator std::string_view() const { return view(); }
  // Frees the bytes and gives their share of the budget back.
  void reset() noexcept;

  // For a message whose length is not announced (one in fragments): `n` more bytes at the end,
  // not yet written, and where they go; the caller keeps the size within `most`. With a budget,
  // from UNCOUNTED_PAYLOAD bytes on the payload holds the share of `most` (waiting for room),
  // since its end cannot be known before, and room for all of it; until then room doubles. The
  // share is taken from the part of the budget `who` may use.
  char* extend(std::size_t n, std::size_t most, PayloadBudget* budget = nullptr,
               const Claimant* who = nullptr);
  // The message is whole: the padding after its end is zeroed and its share shrinks to its size.
  void settle() noexcept;
  // True while the payload holds a share of a budget.
  bool counted() const { return budget_ != nullptr; }

  friend bool operator==(const Payload& a, std::string_view b) { return a.view() == b; }

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;  // bytes allocated before the padding
  PayloadBudget* budget_ = nullptr;
  std::uint64_t share_ = 0;  // bytes counted in budget_
  bool stranger_ = false;    // counted in the strangers' share
};

// Lets the allocator hand large blocks back to the system as soon as they are freed, so the
// bridge's memory returns to idle after big uploads. Called before each large block is made;
// the setting is made the first time only.
void return_large_blocks_to_system();
// Asks for large pages under a big block, where the system offers them: a 60 MiB upload then
// takes a few dozen page faults instead of fifteen thousand.
void prefer_large_pages(void* block, std::size_t n);

}  // namespace orvane::chat
