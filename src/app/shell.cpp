/*
 * Prepares and ends the process, takes the stop request and runs the application without a tray.
 * prepare_process has to come before any start_background, because threads inherit the signal
 * mask. In run_headless the listener and the poller work on detached threads while the calling
 * thread waits for the signal and then ends the process.
 */
#include "app/shell.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "app/runner.h"
#include "app/status.h"
#include "chat/protocol.h"
#include "chat/transport.h"

namespace orvane::app {

namespace {
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void prepare_process() {
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const sigset_t set = stop_signals();
  // If a thread were started before this, SIGINT or SIGTERM could be delivered to it and end the
  // process by default action instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void install_runner() { chat::set_build_runner(run_build_imported); }

void start_bridge() {
  try {
    chat::serve();
  } catch (const std::exception& e) {
    const std::string line = "bridge error: " + failure_text(e) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
}

void start_background(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit need not flush open streams, hence the two flushes before it.
  std::_Exit(status);
}

void wait_for_stop_signal() {
  const sigset_t set = stop_signals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

bool no_graphical_session() {
#if defined(__linux__)
  const auto unset = [](const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return !v || !*v;
  };
  return unset("DISPLAY") && unset("WAYLAND_DISPLAY");
#else
  return false;
#endif
}

void run_headless() {
  start_background(start_bridge);
  start_background([] {
    std::string shown;
    // The reference stays valid because shown lives in this thread's frame for as long as
    // poll_loop runs.
    poll_loop([&shown] {
      const std::string text = status_text();
      if (text == shown) return;
      shown = text;
      chat::log_line(text);
    });
  });
  wait_for_stop_signal();
  end_process(0);
}

}  // namespace orvane::app
