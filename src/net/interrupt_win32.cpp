// Lean windows.h: its old winsock.h would clash with Asio's winsock2.h.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <asio/post.hpp>
#include <mutex>

#include "net/interrupt.h"

namespace orvane::chat {

struct InterruptWatch::Impl {};

namespace {
// The console calls its handlers on a thread of its own; one watch at a time is served.
std::mutex watch_mutex;
asio::io_context* watching_ioc = nullptr;
std::function<void()> watching_fn;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard lock(watch_mutex);
  if (!watching_ioc) return FALSE;
  asio::post(*watching_ioc, std::move(watching_fn));
  watching_ioc = nullptr;
  return TRUE;  // handled: the process lives on to say "bye"
}
}  // namespace

InterruptWatch::InterruptWatch(asio::io_context& ioc, std::function<void()> on_interrupt)
    : impl_(std::make_unique<Impl>()) {
  std::lock_guard lock(watch_mutex);
  watching_ioc = &ioc;
  watching_fn = std::move(on_interrupt);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatch::~InterruptWatch() { cancel(); }

void InterruptWatch::cancel() {
  std::lock_guard lock(watch_mutex);
  watching_ioc = nullptr;
  watching_fn = nullptr;
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

}  // namespace orvane::chat
