/*
 * Carries the benchmark client's traffic over a blocking loopback socket. Received bytes collect
 * in one buffer, pending_, and the exact-count and line reads both take from its front, so bytes
 * that arrive early wait for the next read. The handshake has to come before any frame on a
 * WebSocket connection, while line-based or raw peers use the socket without it. Failures are
 * thrown as exceptions.
 */
#include "ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace orvane::bench {

Socket::Socket(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here, and
    // errno is saved first because close may change it.
    const int err = errno;
    ::close(fd_);
    throw std::system_error(err, std::generic_category(), "connect");
  }
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Socket::~Socket() { ::close(fd_); }

void Socket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "send");
    }
    // send may take only part of the data; the rest goes out on the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads what has arrived, up to 16 KiB, as a browser's socket does: a small frame's header and
// payload then come from one recv, as the raw peer's reply does.
void Socket::fill() {
  char buf[16 * 1024];
  while (true) {
    const ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
    if (k == 0) throw std::runtime_error("connection ended");
    if (k > 0) {
      pending_.append(buf, static_cast<std::size_t>(k));
      return;
    }
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "recv");
  }
}

// Blocks until n bytes are buffered; anything beyond them stays in pending_.
void Socket::read_exact(char* buf, std::size_t n) {
  while (pending_.size() < n) fill();
  std::copy_n(pending_.data(), n, buf);
  pending_.erase(0, n);
}

// Searches the buffer again from its start after each fill, then drops the line together with its
// LF.
std::string Socket::read_line() {
  std::size_t lf;
  while ((lf = pending_.find('\n')) == std::string::npos) fill();
  std::string line = pending_.substr(0, lf);
  pending_.erase(0, lf + 1);
  return line;
}

void ws_handshake(Socket& s) {
  s.send_all(
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  std::string head;
  // Takes one byte at a time so that it stops exactly at the blank line, leaving any frame that
  // came with the response in pending_.
  while (head.find("\r\n\r\n") == std::string::npos) {
    char c;
    s.read_exact(&c, 1);
    head.push_back(c);
  }
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  if (head.rfind("HTTP/1.1 101", 0) != 0) {
    throw std::runtime_error("handshake refused: " + head.substr(0, head.find('\r')));
  }
}

// The length takes one of three forms. A payload of 300 bytes gives 0xFE (mask bit plus 126), then
// 0x01 0x2C. Opcode 0 makes a continuation frame; FIN is set here regardless, so a caller building
// fragments clears it afterwards.
std::string masked_frame(std::string_view payload, int opcode) {
  static constexpr unsigned char KEY[4] = {0x37, 0xfa, 0x21, 0x3d};
  const std::uint64_t n = payload.size();
  std::string out;
  // 14 is the largest header: 2 fixed bytes, 8 of extended length and 4 of key.
  out.reserve(n + 14);
  out.push_back(static_cast<char>(0x80 | opcode));
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    out.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  }
  out.append(reinterpret_cast<const char*>(KEY), 4);
  const std::size_t start = out.size();
  out.append(payload);
  // The key repeats every four bytes counted from the payload's start, not from the frame's.
  for (std::size_t i = 0; i < n; ++i) out[start + i] ^= static_cast<char>(KEY[i % 4]);
  return out;
}

Frame read_frame(Socket& s) {
  unsigned char head[2];
  s.read_exact(reinterpret_cast<char*>(head), 2);
  Frame f;
  f.opcode = head[0] & 0x0F;
  std::uint64_t len = head[1] & 0x7F;
  if (len >= 126) {
    unsigned char ext[8];
    const std::size_t k = len == 126 ? 2 : 8;
    s.read_exact(reinterpret_cast<char*>(ext), k);
    len = 0;
    // The length arrives high byte first: 0x01 0x2C becomes 1 * 256 + 44 = 300.
    for (std::size_t i = 0; i < k; ++i) len = (len << 8) | ext[i];
  }
  if (head[1] & 0x80) throw std::runtime_error("a server frame arrived masked");
  f.payload.resize(len);
  if (len) s.read_exact(f.payload.data(), len);
  return f;
}

// The steady clock is not moved by wall-clock changes; its starting point is arbitrary, so only
// differences between readings mean anything.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace orvane::bench
