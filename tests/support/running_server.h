// The chat listener running in this process on a free port, stopped and joined at scope exit.
#pragma once

#include <thread>

#include "net/server.h"

namespace orvane::chat::test {

class RunningServer {
 public:
  explicit RunningServer(ServeOptions options) : server_(with_any_port(std::move(options))) {
    thread_ = std::thread([this] { server_.run(); });
  }
  ~RunningServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return server_.port(); }
  std::size_t connections() const { return server_.connections(); }

 private:
  static ServeOptions with_any_port(ServeOptions o) {
    o.port = 0;
    return o;
  }
  Server server_;
  std::thread thread_;
};

}  // namespace orvane::chat::test
