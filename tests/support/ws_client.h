// A chat peer over a plain TCP socket: the opening handshake, masked text frames out, text
// frames in. Every read has a time-out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/wire_json.h"

namespace orvane::test {

class ChatClient {
 public:
  // Connects to 127.0.0.1:port and completes the handshake; throws when either fails.
  explicit ChatClient(int port = 9011);
  ~ChatClient();
  ChatClient(const ChatClient&) = delete;
  ChatClient& operator=(const ChatClient&) = delete;

  // Sends `message` (with the token added first unless it has one) as a masked text frame.
  void send(Json message);
  // The next text frame's payload; nothing when none arrives within `limit` or the peer closed.
  std::optional<std::string> next_text(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::optional<Json> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Messages up to and including the first "done" or "error".
  std::vector<Json> until_final(std::chrono::milliseconds limit = std::chrono::seconds(40));

 private:
  bool read_exact(char* out, std::size_t n, std::chrono::steady_clock::time_point end);
  int fd_ = -1;
};

// A TCP listener on 127.0.0.1:port that accepts nothing itself; closed with the object.
class Listener {
 public:
  explicit Listener(int port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace orvane::test
