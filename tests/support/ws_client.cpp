/*
 * Drives the raw client at the level of whole chat messages. The constructor finishes the opening
 * handshake, send puts out one JSON message, and reading is layered: until_final collects what
 * next parses from the text that next_text finds. Limits become a steady-clock end point, so
 * skipped frames and earlier messages use up the same allowance. Apart from that, a listener keeps
 * a loopback port open for as long as it lives.
 */
#include "support/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/config.h"

namespace orvane::test {

namespace {
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

ChatClient::ChatClient(int port) : raw_(port) {
  const std::string response = raw_.handshake();
  if (response.rfind("HTTP/1.1 101 ", 0) != 0) throw std::runtime_error("refused: " + response);
}

void ChatClient::send(Json message) {
  // A token already in the message is kept whatever its value, null included.
  if (!message.contains("token")) {
    Json with_token{{"token", DEFAULT_TOKEN}};
    with_token.update(message);
    message = std::move(with_token);
  }
  if (!raw_.send_json(message)) throw std::runtime_error("the bridge is gone");
}

std::optional<std::string> ChatClient::next_text(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    const auto frame = raw_.frame(std::max(left, std::chrono::milliseconds(0)));
    if (!frame) return std::nullopt;
    // The low four bits are the opcode: 0x81 gives 1, text, while a ping, 0x89, gives 9 and is
    // skipped.
    if ((frame->first & 0x0F) == 1) return frame->payload;
  }
}

std::optional<Json> ChatClient::next(std::chrono::milliseconds limit) {
  auto text = next_text(limit);
  if (!text) return std::nullopt;
  return Json::parse(*text);
}

std::vector<Json> ChatClient::until_final(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<Json> got;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    auto m = next(left);
    // On a time-out the messages so far are returned, so a caller must look at the last one's
    // type.
    if (!m) return got;
    got.push_back(*m);
    if ((*m)["type"] == "done" || (*m)["type"] == "error") return got;
  }
}

Listener::Listener(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Earlier connections of the same test may linger in TIME_WAIT on this port.
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = loopback(port);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
    // Saved first because close may change errno; the destructor does not run when a constructor
    // throws, so the socket is closed here.
    const int err = errno;
    ::close(fd_);
    throw std::system_error(err, std::generic_category(), "listen");
  }
}

Listener::~Listener() { ::close(fd_); }

}  // namespace orvane::test
