#include "support/scripted_peer.h"

#include <chrono>
#include <functional>

namespace orvane::builders::test {
using asio::ip::tcp;
using namespace std::chrono_literals;

ScriptedPeer::ScriptedPeer(std::vector<std::string> replies)
    : replies_(std::move(replies)),
      acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  io_.stop();
  thread_.join();
}

std::vector<std::string> ScriptedPeer::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

void ScriptedPeer::serve() {
  tcp::socket socket(io_);
  asio::steady_timer idle(io_);
  std::string buf;
  std::size_t next = 0;
  char chunk[4096];
  // Gives up after 10 s without a client or without data, so a broken test cannot hang.
  const auto arm = [&] {
    idle.expires_after(10s);
    idle.async_wait([&](std::error_code ec) {
      if (ec) return;
      std::error_code ignored;
      acceptor_.close(ignored);
      socket.close(ignored);
    });
  };
  std::function<void()> read = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](std::error_code ec, std::size_t n) {
      if (ec) {
        idle.cancel();
        return;
      }
      arm();
      buf.append(chunk, n);
      std::size_t pos;
      while ((pos = buf.find('\n')) != std::string::npos) {
        {
          std::lock_guard lock(mu_);
          lines_.push_back(buf.substr(0, pos));
        }
        buf.erase(0, pos + 1);
        const std::string reply = (next < replies_.size() ? replies_[next++] : "{}") + "\n";
        asio::write(socket, asio::buffer(reply), ec);
      }
      read();
    });
  };
  arm();
  acceptor_.async_accept(socket, [&](std::error_code ec) {
    if (ec) {
      idle.cancel();
      return;
    }
    arm();
    read();
  });
  io_.run();
}

}  // namespace orvane::builders::test
