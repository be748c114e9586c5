#include "support/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

ChatClient::ChatClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int err = errno;
    ::close(fd_);
    throw std::system_error(err, std::generic_category(), "connect");
  }
  const std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:9011\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    fail("send");
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string response;
  while (response.find("\r\n\r\n") == std::string::npos) {
    char c;
    if (!read_exact(&c, 1, end)) throw std::runtime_error("no handshake response: " + response);
    response += c;
  }
  if (response.rfind("HTTP/1.1 101 ", 0) != 0) throw std::runtime_error("refused: " + response);
}

ChatClient::~ChatClient() { ::close(fd_); }

void ChatClient::send(Json message) {
  if (!message.contains("token")) {
    Json with_token{{"token", DEFAULT_TOKEN}};
    with_token.update(message);
    message = std::move(with_token);
  }
  const std::string payload = message.dump();
  const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
  std::string frame{'\x81'};
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  }
  frame.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(payload[i] ^ key[i % 4]);
  if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
    fail("send");
  }
}

bool ChatClient::read_exact(char* out, std::size_t n, std::chrono::steady_clock::time_point end) {
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = ::recv(fd_, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> ChatClient::next_text(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    unsigned char head[2];
    if (!read_exact(reinterpret_cast<char*>(head), 2, end)) return std::nullopt;
    std::uint64_t n = head[1] & 0x7F;
    const int extra = n == 126 ? 2 : n == 127 ? 8 : 0;
    if (extra) {
      unsigned char len[8];
      if (!read_exact(reinterpret_cast<char*>(len), extra, end)) return std::nullopt;
      n = 0;
      for (int i = 0; i < extra; ++i) n = (n << 8) | len[i];
    }
    std::string payload(n, '\0');
    if (n && !read_exact(payload.data(), n, end)) return std::nullopt;
    if ((head[0] & 0x0F) == 1) return payload;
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
    const int err = errno;
    ::close(fd_);
    throw std::system_error(err, std::generic_category(), "listen");
  }
}

Listener::~Listener() { ::close(fd_); }

}  // namespace orvane::test
