/*
 * Probes a local TCP port in an endless loop and publishes each outcome in STATE, from which the
 * status text is computed whenever a caller asks.
 */
#include "app/status.h"

#include <asio.hpp>
#include <thread>

#include "common/config.h"

namespace orvane::app {

std::string connected_text() {
  return std::string("\u2705  Connected \u2014 open ") + SITE_HOST + "/demo";
}

std::string waiting_text() { return "\u23f3  Waiting for Ableton\u2026"; }

std::string status_text() { return STATE.connected.load() ? connected_text() : waiting_text(); }

bool ableton_alive(int port, std::chrono::milliseconds limit) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    const asio::ip::tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"),
                                         static_cast<unsigned short>(port));
    // Stays timed_out unless the handler runs within the limit, so an attempt still pending when
    // run_for returns counts as not connected.
    asio::error_code result = asio::error::timed_out;
    socket.async_connect(target, [&](const asio::error_code& ec) { result = ec; });
    io.run_for(limit);
    asio::error_code ignored;
    socket.close(ignored);
    return !result;
  } catch (const std::exception&) {
    return false;
  }
}

void poll_loop(const std::function<void()>& refresh) {
  for (;;) {
    // Stored before the callback runs, so a status_text() call inside it sees the new value.
    STATE.connected = ableton_alive();
    try {
      refresh();
    } catch (...) {
    }
    std::this_thread::sleep_for(POLL_PAUSE);
  }
}

}  // namespace orvane::app
