// The process's limit of open files. Each chat connection holds a few descriptors (its socket and
// its own event loop's), so a soft limit of a few hundred runs out with a few dozen peers. POSIX
// in file_limit_posix.cpp; Windows has no such per-process limit for sockets, so its side does
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::chat {

// Raises the soft limit of open files to the hard limit, or as near as the system allows (on
// macOS at most OPEN_MAX); once per process, failures ignored.
void raise_file_limit() noexcept;

// The soft limit of open files now; SIZE_MAX where there is none.
std::size_t file_limit() noexcept;

// Descriptors one chat connection may hold at its busiest: its socket, its event loop's (three),
// and one more for what its job opens beside them (a connection to Live, a file).
inline constexpr std::size_t DESCRIPTORS_PER_PLACE = 6;
// Descriptors kept for everything else: standard streams, the listener and its loop, the next
// connection's loop made ahead, the spare, a builder's pipes, the classifier's library.
inline constexpr std::size_t DESCRIPTORS_KEPT = 32;

// The places that `limit` open files leave room for, at most `wanted` and at least 1: every place
// can then be accepted, and a new peer can take an idle one's place.
constexpr std::size_t places_within(std::size_t limit, std::size_t wanted) {
  if (limit <= DESCRIPTORS_KEPT + DESCRIPTORS_PER_PLACE) return 1;
  const std::size_t room = (limit - DESCRIPTORS_KEPT) / DESCRIPTORS_PER_PLACE;
  return room < wanted ? room : wanted;
}

// One descriptor held in reserve: given up when an accept fails for want of descriptors, so that
// the waiting peer can be accepted and a place freed, then taken again.
class SpareDescriptor {
 public:
  SpareDescriptor() { take(); }
  ~SpareDescriptor() { release(); }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  // Takes the descriptor when it is not held; false when the system has none to give.
  bool take() noexcept;
  void release() noexcept;
  bool held() const { return fd_ >= 0; }

 private:
  std::intptr_t fd_ = -1;
};

}  // namespace orvane::chat
