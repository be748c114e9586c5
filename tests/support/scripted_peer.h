// A stand-in remote script on 127.0.0.1 whose every reply a test writes. It serves one connection
// at a time (the next once that one has ended), records what it receives, and answers each
// command line with what `Answer` gives for it, sent as it stands.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/wire_json.h"

namespace orvane::test {

class ScriptedPeer {
 public:
  // An answer may end in HANG_UP (what comes before is sent, then the connection is closed) or
  // hold PAUSE (the parts either side are sent 30 ms apart, as two pieces). SILENT sends nothing.
  static constexpr const char* HANG_UP = "\x01hang up";
  static constexpr const char* PAUSE = "\x01pause";
  static constexpr const char* SILENT = "\x01silent";
  // Gets each command line without its line feed; gives the bytes to send back.
  using Answer = std::function<std::string(const std::string& line)>;

  explicit ScriptedPeer(Answer answer);
  // Answers with the given lines in turn (a line feed added to each), then with "{}".
  explicit ScriptedPeer(std::vector<std::string> replies);
  ~ScriptedPeer();
  int port() const { return port_; }

  // The command lines received so far, without their line feeds.
  std::vector<std::string> commands();
  // Every byte received, once the first connection has ended (or after `limit`).
  std::string received(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // An Answer that reads each command as JSON and sends its reply line with a line feed added
  // (HANG_UP and SILENT as they are).
  static Answer json(std::function<std::string(const Json& command)> reply);

 private:
  void accept();
  void read();
  void end_client();
  void send(const std::string& reply);

  Answer answer_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket client_{io_};  // the connection being served, on the thread only
  char chunk_[4096];
  std::string buf_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable ended_;
  std::vector<std::string> commands_;
  std::string received_;
  int connections_ended_ = 0;
  std::thread thread_;
};

}  // namespace orvane::test
