/*
 * Starts the bridge and the status loop on detached threads; headless mode then keeps its calling
 * thread waiting for a stop signal and ends the process.
 */
#include "app/lifecycle.h"

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "app/log_file.h"
#include "app/runner.h"
#include "app/status.h"
#include "bridge/chat_server.h"
#include "bridge/protocol.h"
#include "net/failure_text.h"
#include "net/log.h"

namespace orvane::app {

void install_runner() { chat::set_build_runner(run_build_imported); }

void start_bridge() {
  // Started on a detached thread, where an escaping exception would terminate the whole program.
  try {
    chat::serve_chat();
  } catch (const std::exception& e) {
    const std::string line = "bridge error: " + chat::failure_text(e);
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    write_log_file(line);
  }
}

void start_background(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void run_headless() {
  start_background(start_bridge);
  start_background([] {
    std::string shown;
    poll_loop([&shown] {
      const std::string text = status_text();
      // Logs a status only when it differs from the last one logged, so repeated polls add no
      // lines.
      if (text == shown) return;
      shown = text;
      chat::log_line(text);
    });
  });
  wait_for_stop_signal();
  end_process(0);
}

}  // namespace orvane::app
