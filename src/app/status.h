// Whether Live with the remote script can be reached: the shared flag, its two texts, the probe
// and the poller that keeps them current.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace orvane::app {

struct State {
  // Written by the poller only, read by the tray's thread.
  std::atomic<bool> connected{false};
};
inline State STATE;

inline constexpr int PROBE_PORT = 9001;
inline constexpr std::chrono::milliseconds PROBE_LIMIT{1000};
inline constexpr std::chrono::milliseconds POLL_PAUSE{3000};

std::string connected_text();
std::string waiting_text();
// The text for the current value of STATE.connected.
std::string status_text();

// True when a TCP connection to 127.0.0.1:port opens within `limit`; it is closed at once
// without a byte sent. The application always probes PROBE_PORT, whatever the builds use.
bool ableton_alive(int port = PROBE_PORT, std::chrono::milliseconds limit = PROBE_LIMIT);

// Forever: probe, store the result in STATE, call `refresh`, pause. The first pass runs at
// once. A failure of `refresh` is ignored; the next pass tries again.
[[noreturn]] void poll_loop(const std::function<void()>& refresh);

}  // namespace orvane::app
