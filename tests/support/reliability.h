// What the load and fault tests share: the chat listener running in this process on a free port,
// the simulator as a program on a free port, and readings of this process from /proc.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "bridge/chat_server.h"
#include "bridge/protocol.h"
#include "support/raw_client.h"
#include "support/running_server.h"
#include "support/sim.h"

namespace orvane::reliability {

using chat::test::RawClient;
using chat::test::SAMPLE_RESPONSE;

using chat::chat_serving;
using chat::test::RunningServer;

using test::Sim;

// The threads of this process right now.
inline std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

using test::eventually;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  throw std::runtime_error("no " + field + " in /proc/self/status");
}

// Under ASan or TSan the resident size is mostly the sanitizer's own (shadow memory, freed blocks
// held back before reuse), not the bridge's: tests that weigh it measure only the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool RESIDENT_SIZE_IS_OURS = false;
#else
inline constexpr bool RESIDENT_SIZE_IS_OURS = true;
#endif

inline const Json READY = {{"type", "ready"}};

inline Json with_token(Json msg) {
  msg["token"] = chat::token();
  return msg;
}

// A client through the handshake; throws when it was not served.
inline std::unique_ptr<RawClient> chat_client(int port) {
  auto c = std::make_unique<RawClient>(port);
  if (c->handshake() != SAMPLE_RESPONSE) throw std::runtime_error("handshake refused");
  return c;
}

// The next message from the server as JSON; null when none came within `limit`.
inline Json next_message(RawClient& c, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const std::string text = c.text(limit);
  return text.empty() ? Json() : Json::parse(text);
}

}  // namespace orvane::reliability
