// The loop that resting chats share, and the threads that carry a chat on when it must wait.
#include "net/resting.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "net/resting_watch.h"

namespace orvane::chat {

namespace {

// How long a chat the loop could not take waits in one look before it looks again.
constexpr std::chrono::milliseconds ALONE_LOOK{60'000};

void end(RestingChat* c) noexcept {
  try {
    if (c->ended) c->ended();
  } catch (...) {
  }
  delete c;
}

void rest_here(RestingChat* c);

// Serves the chat on, on the calling thread: it rests again or ends.
void carry_on(RestingChat* c) {
  if (c->chat->go_on()) {
    rest_here(c);
  } else {
    end(c);
  }
}

class Loop {
 public:
  // The process's loop, started on first use and never destroyed, as the chats it holds may
  // outlive any listener; nothing when the system gives no wait or no thread for it.
  static Loop* get() {
    static Loop* const loop = []() -> Loop* {
      try {
        auto* made = new Loop();
        std::thread([made] { made->run(); }).detach();
        return made;
      } catch (...) {
        return nullptr;
      }
    }();
    return loop;
  }

  bool watch(RestingChat* c) { return watch_.watch(c); }

 private:
  void run() noexcept {
    std::vector<RestingChat*> ready;
    for (;;) {
      ready.clear();
      try {
        watch_.wait(ready);
      } catch (...) {
        // Out of memory or a failing wait: looked at again shortly rather than spun on.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      for (RestingChat* c : ready) {
        if (c->chat->arrived()) continue;
        watch_.unwatch(c);
        try {
          std::thread([c] { carry_on(c); }).detach();
        } catch (...) {
          // No thread to carry it on: served here, holding the other chats up until it rests.
          carry_on(c);
        }
      }
    }
  }

  RestWatch watch_;
};

// On a thread of the chat's own, the chat resting: hands it to the loop, or waits for it here when
// the loop cannot take it and serves it on, until it rests on the loop or has ended.
void rest_here(RestingChat* c) {
  for (;;) {
    Loop* loop = Loop::get();
    if (loop && loop->watch(c)) return;
    while (!readable_within(c->socket, ALONE_LOOK) || c->chat->arrived()) {
    }
    if (!c->chat->go_on()) {
      end(c);
      return;
    }
  }
}

}  // namespace

void start_resting_loop() { Loop::get(); }

void rest(std::shared_ptr<Connection> conn, NativeSocket socket, std::unique_ptr<Resting> chat,
          std::function<void()> ended) {
  rest_here(new RestingChat{std::move(conn), socket, std::move(chat), std::move(ended)});
}

}  // namespace orvane::chat
