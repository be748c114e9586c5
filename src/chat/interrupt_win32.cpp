#include <windows.h>

#include <asio/post.hpp>
#include <mutex>

#include "chat/interrupt.h"

namespace orvane::chat {

struct InterruptWatch::Impl {
  asio::io_context& ioc;
  std::function<void()> fn;
};

namespace {
// The console calls its handlers on a thread of its own; one watch at a time is served.
std::mutex watch_mutex;
InterruptWatch::Impl* watching = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard lock(watch_mutex);
  if (!watching) return FALSE;
  asio::post(watching->ioc, std::move(watching->fn));
  watching = nullptr;
  return TRUE;  // handled: the process lives on to say "bye"
}
}  // namespace

InterruptWatch::InterruptWatch(asio::io_context& ioc, std::function<void()> on_interrupt)
    : impl_(std::make_unique<Impl>(Impl{ioc, std::move(on_interrupt)})) {
  std::lock_guard lock(watch_mutex);
  watching = impl_.get();
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatch::~InterruptWatch() { cancel(); }

void InterruptWatch::cancel() {
  std::lock_guard lock(watch_mutex);
  if (watching == impl_.get()) watching = nullptr;
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

}  // namespace orvane::chat
