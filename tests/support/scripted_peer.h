// A stand-in remote script for tests: accepts one connection on 127.0.0.1, records each command
// line it receives and answers it with the next scripted reply ("{}" once they run out).
#pragma once

#include <asio.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::builders::test {

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> replies = {});
  ~ScriptedPeer();
  int port() const { return port_; }
  // The command lines received so far, without their line feeds.
  std::vector<std::string> lines();

 private:
  void serve();
  std::vector<std::string> replies_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

}  // namespace orvane::builders::test
