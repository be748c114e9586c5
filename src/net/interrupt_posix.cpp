/*
 * Waits for SIGINT through an Asio signal set, so the callback runs on a thread that runs the
 * io_context. Cancelling completes the wait with an error, which skips the callback.
 */
#include <asio/signal_set.hpp>
#include <csignal>

#include "net/interrupt.h"

namespace orvane::chat {

struct InterruptWatch::Impl {
  asio::signal_set signals;
  explicit Impl(asio::io_context& ioc) : signals(ioc, SIGINT) {}
};

InterruptWatch::InterruptWatch(asio::io_context& ioc, std::function<void()> on_interrupt)
    : impl_(std::make_unique<Impl>(ioc)) {
  impl_->signals.async_wait([fn = std::move(on_interrupt)](std::error_code ec, int) {
    if (!ec) fn();
  });
}

InterruptWatch::~InterruptWatch() { cancel(); }

void InterruptWatch::cancel() {
  std::error_code ec;
  impl_->signals.cancel(ec);
}

}  // namespace orvane::chat
