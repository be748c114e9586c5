// A WebSocket peer made of a plain TCP socket, for byte-exact tests of the chat endpoint. Every
// read has a time-out.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/wire_json.h"
#include "support/fake_connection.h"

namespace orvane::chat::test {

inline const std::string SAMPLE_KEY = "dGhlIHNhbXBsZSBub25jZQ==";
inline const std::string SAMPLE_RESPONSE =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// An opening request with the sample key and, unless null, the given Origin.
inline std::string ws_request(const char* origin = nullptr) {
  std::string r =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:9011\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
      SAMPLE_KEY + "\r\n";
  if (origin) r += std::string("Origin: ") + origin + "\r\n";
  return r + "\r\n";
}

class RawClient {
 public:
  // Connects to the loopback interface; std::system_error when nothing listens there.
  explicit RawClient(int port) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(),
                                            static_cast<unsigned short>(port)));
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void close() {
    std::error_code ignored;
    socket_.close(ignored);
  }

  // The system's own socket, for tests that set its options or poll it themselves.
  asio::ip::tcp::socket::native_handle_type fd() { return socket_.native_handle(); }

  int local_port() const {
    std::error_code ec;
    const auto ep = socket_.local_endpoint(ec);
    return ec ? 0 : ep.port();
  }
  // The peer's address as the bridge's log lines show it.
  std::string address() const { return "127.0.0.1:" + std::to_string(local_port()); }

  // Sends every byte; false when the peer is gone.
  bool send(std::string_view bytes) {
    std::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // Exactly n bytes; nothing at end of stream, on a reset or after `limit`.
  std::optional<std::string> read_exact(
      std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      auto chunk = read_some(n - out.size(), end);
      if (!chunk || chunk->empty()) return std::nullopt;
      out += *chunk;
    }
    return out;
  }

  // True when the peer closes (or resets) within `limit`; the bytes that came first are in
  // `before`.
  bool closed_by_peer(std::chrono::milliseconds limit = std::chrono::seconds(10),
                      std::string* before = nullptr) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto chunk = read_some(1 << 16, end);
      if (!chunk) return false;  // time-out
      if (chunk->empty()) return true;
      if (before) *before += *chunk;
    }
  }

  // Sends the sample request; the response up to and including its blank line.
  std::string handshake(const char* origin = nullptr) {
    send(ws_request(origin));
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find("\r\n\r\n") == std::string::npos) {
      auto c = read_some(1, end);
      if (!c || c->empty()) break;
      got += *c;
    }
    return got;
  }

  struct Frame {
    int first = 0;  // the first header byte (FIN, opcode)
    std::string payload;
  };
  // The next frame from the server, or nothing on a close or a time-out.
  std::optional<Frame> frame(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto head = read_exact(2, limit);
    if (!head) return std::nullopt;
    Frame f{static_cast<unsigned char>((*head)[0]), {}};
    std::uint64_t len = static_cast<unsigned char>((*head)[1]);
    if ((len & 0x80) != 0) throw std::runtime_error("the server masked a frame");
    if (len >= 126) {
      const auto ext = read_exact(len == 126 ? 2 : 8, limit);
      if (!ext) return std::nullopt;
      len = 0;
      for (unsigned char c : *ext) len = (len << 8) | c;
    }
    auto payload = read_exact(len, limit);
    if (!payload) return std::nullopt;
    f.payload = std::move(*payload);
    return f;
  }
  // The next text frame's payload; "" when none came.
  std::string text(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto f = frame(limit);
    if (!f) return "";
    if (f->first != 0x81) throw std::runtime_error("not a text frame");
    return f->payload;
  }

  bool send_json(const Json& msg, std::string_view key = "k3y!") {
    return send(client_frame(1, msg.dump(), key));
  }

 private:
  // Up to n bytes; "" at end of stream or a reset; nothing after `end`.
  std::optional<std::string> read_some(std::size_t n, std::chrono::steady_clock::time_point end) {
    if (!socket_.is_open() || std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::string buf(n, '\0');
    std::error_code ec;
    std::size_t got = 0;
    bool done = false;
    socket_.async_read_some(asio::buffer(buf), [&](std::error_code e, std::size_t k) {
      ec = e;
      got = k;
      done = true;
    });
    io_.restart();
    io_.run_until(end);
    if (!done) {
      // Out of time: withdraw the read, and let bytes that raced the cancel count.
      std::error_code ignored;
      socket_.cancel(ignored);
      io_.restart();
      io_.run();
      if (ec == asio::error::operation_aborted) return std::nullopt;
    }
    if (ec) return std::string();
    buf.resize(got);
    return buf;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
};

}  // namespace orvane::chat::test
