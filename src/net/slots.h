// The chat's places: at most so many connections are served at once. When all are taken, a
// connection that has never spoken with the token makes room: one still in its handshake first,
// then one idle since its handshake or its last frame (longest idle first), and only then one
// whose frame is arriving, so a chat whose first message is a large upload keeps its place while
// idle peers come and go. A chat that has spoken keeps its place for as long as it stays.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>

namespace orvane::chat {

class Slots {
 public:
  // In the order places are taken back; SPOKEN never is.
  enum class Stage { HANDSHAKE, IDLE, ARRIVING, SPOKEN };
  using Clock = std::chrono::steady_clock;

  // A connection as the places see it.
  class Holder {
   public:
    virtual ~Holder() = default;
    virtual Stage stage() const = 0;
    // When it last showed progress: accepted, through its handshake, a frame begun or ended.
    virtual Clock::time_point since() const = 0;
    // Ends the connection from another thread: its reads and writes fail from now on.
    virtual void evict() noexcept = 0;
  };

  explicit Slots(std::size_t cap) : cap_(cap) {}

  // Gives `h` a place, evicting a holder that has not spoken when all are taken; false when
  // every place belongs to a chat that has spoken.
  bool take(Holder& h);
  // Gives the place of `h` back, if it still has one. Called before `h` is destroyed.
  void leave(Holder& h);
  // The places held now.
  std::size_t size();

 private:
  std::mutex mu_;
  const std::size_t cap_;
  std::list<Holder*> held_;  // in the order they came
};

}  // namespace orvane::chat
