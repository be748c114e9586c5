// Ctrl+C for the bridge program. The handler runs on the io_context's own thread, so it may touch
// what that thread owns. POSIX in interrupt_posix.cpp (SIGINT), Windows in interrupt_win32.cpp
// (the console's control handler).
#pragma once

#include <asio/io_context.hpp>
#include <functional>
#include <memory>

namespace orvane::chat {

class InterruptWatch {
 public:
  // From now on the first Ctrl+C posts `on_interrupt` to `ioc`, once.
  InterruptWatch(asio::io_context& ioc, std::function<void()> on_interrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Stops watching; a pending handler is not called.
  void cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::chat
