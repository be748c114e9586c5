/*
 * One thread runs a chain of asio handlers: accept leads to read, read repeats until the
 * connection ends, and end_client goes back to accept. That chain keeps the io_context busy and
 * limits the peer to one connection at a time. The answer function runs on that thread too, while
 * the test's thread sees only what is recorded under the mutex.
 */
#include "support/scripted_peer.h"

#include <memory>

namespace orvane::test {
using asio::ip::tcp;
using namespace std::chrono_literals;

ScriptedPeer::ScriptedPeer(Answer answer)
    : answer_(std::move(answer)),
      acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  accept();
  // Started last: run() returns at once when no accept is pending.
  thread_ = std::thread([this] { io_.run(); });
}

ScriptedPeer::ScriptedPeer(std::vector<std::string> replies)
    : ScriptedPeer(
          [replies = std::move(replies), next = std::size_t{0}](const std::string&) mutable {
            // With one reply "a", the first command gets "a" and later ones "{}"; the position
            // carries over between connections.
            return (next < replies.size() ? replies[next++] : std::string("{}")) + "\n";
          }) {}

ScriptedPeer::~ScriptedPeer() {
  // Stopping comes before the join, because the pending accept would otherwise keep run() going.
  io_.stop();
  thread_.join();
}

std::vector<std::string> ScriptedPeer::commands() {
  std::lock_guard lock(mu_);
  return commands_;
}

std::string ScriptedPeer::received(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  ended_.wait_for(lock, limit, [this] { return connections_ended_ > 0; });
  return received_;
}

ScriptedPeer::Answer ScriptedPeer::json(std::function<std::string(const Json&)> reply) {
  return [reply = std::move(reply)](const std::string& line) {
    std::string out = reply(Json::parse(line));
    // A line feed after either marker would stop read() from recognising it, as it compares SILENT
    // whole and looks for HANG_UP at the very end.
    return out == HANG_UP || out == SILENT ? out : out + "\n";
  };
}

void ScriptedPeer::accept() {
  acceptor_.async_accept(client_, [this](std::error_code ec) {
    if (!ec) read();
  });
}

void ScriptedPeer::read() {
  client_.async_read_some(asio::buffer(chunk_), [this](std::error_code ec, std::size_t n) {
    if (ec) return end_client();
    buf_.append(chunk_, n);
    {
      std::lock_guard lock(mu_);
      received_.append(chunk_, n);
    }
    // A chunk may hold several commands or part of one: from "a\nb\nc" this answers a and b, and c
    // waits in buf_ for its line feed.
    for (std::size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
      const std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      {
        std::lock_guard lock(mu_);
        // Recorded before the answer goes out, so a client that has its reply can count on the
        // command being listed.
        commands_.push_back(line);
      }
      std::string reply = answer_(line);
      if (reply == SILENT) continue;
      const std::string hang_up = HANG_UP;
      const bool hangs_up =
          reply.size() >= hang_up.size() &&
          reply.compare(reply.size() - hang_up.size(), hang_up.size(), hang_up) == 0;
      if (hangs_up) reply.resize(reply.size() - hang_up.size());
      send(reply);
      // Returns without another read, since end_client has already queued the next accept.
      if (hangs_up) return end_client();
    }
    read();
  });
}

void ScriptedPeer::send(const std::string& reply) {
  std::error_code ec;
  const std::string pause = PAUSE;
  std::size_t from = 0;
  for (std::size_t at; (at = reply.find(pause, from)) != std::string::npos;
       from = at + pause.size()) {
    asio::write(client_, asio::buffer(reply.substr(from, at - from)), ec);
    std::this_thread::sleep_for(30ms);
  }
  asio::write(client_, asio::buffer(reply.substr(from)), ec);
}

void ScriptedPeer::end_client() {
  std::error_code ignored;
  client_.close(ignored);
  buf_.clear();
  {
    std::lock_guard lock(mu_);
    ++connections_ended_;
  }
  ended_.notify_all();
  // The socket is closed by now, as asio needs for accepting into it again.
  accept();
}

}  // namespace orvane::test
