// A chat client for the process-level tests: the byte-level client of raw_client.h through the
// opening handshake, sending JSON messages with the token and reading JSON messages. Every read
// has a time-out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/wire_json.h"
#include "support/raw_client.h"

namespace orvane::test {

class ChatClient {
 public:
  // Connects to 127.0.0.1:port and completes the handshake; throws when either fails.
  explicit ChatClient(int port = 9011);

  // Sends `message` (with the token added first unless it has one) as a masked text frame.
  void send(Json message);
  // The next text frame's payload; nothing when none arrives within `limit` or the peer closed.
  std::optional<std::string> next_text(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::optional<Json> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Messages up to and including the first "done" or "error".
  std::vector<Json> until_final(std::chrono::milliseconds limit = std::chrono::seconds(40));

 private:
  chat::test::RawClient raw_;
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
