// The system's wait for resting chats' streams: epoll on Linux (resting_epoll.cpp), poll and
// WSAPoll elsewhere (resting_poll.cpp). Only resting.cpp uses it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "net/connection.h"
#include "net/stream_io.h"

namespace orvane::chat {

struct RestingChat {
  std::shared_ptr<Connection> conn;  // destroyed after the chat, which reads and writes it
  NativeSocket socket = 0;
  std::unique_ptr<Resting> chat;
  std::function<void()> ended;
};

class RestWatch {
 public:
  // Throws std::system_error when the system gives no wait.
  RestWatch();
  ~RestWatch();
  RestWatch(const RestWatch&) = delete;
  RestWatch& operator=(const RestWatch&) = delete;

  // From any thread: `c` is watched until the loop's thread takes it off. False when the system
  // has no room for it.
  bool watch(RestingChat* c);
  // The loop's thread only: `c` is no longer watched.
  void unwatch(RestingChat* c);
  // The loop's thread only: waits until some watched streams have something to read, and puts
  // their chats in `ready`.
  void wait(std::vector<RestingChat*>& ready);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::chat
