// A chat connection made of scripted reads and a record of what was written, for driving the
// transport and the protocol without sockets.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "net/connection.h"

namespace orvane::chat::test {

class FakeConnection : public Connection {
 public:
  // Each read returns (part of) the next chunk; after the last one, end of stream.
  explicit FakeConnection(std::vector<std::string> chunks = {}) : chunks_(std::move(chunks)) {}

  std::size_t read_some(char* buf, std::size_t n) override {
    ++reads;
    if (next_ == chunks_.size()) return 0;
    std::string& c = chunks_[next_];
    const std::size_t k = std::min(n, c.size() - offset_);
    std::memcpy(buf, c.data() + offset_, k);
    offset_ += k;
    consumed += k;
    if (offset_ == c.size()) {
      ++next_;
      offset_ = 0;
    }
    return k;
  }

  void write_all(std::string_view bytes) override {
    if (fail_writes) throw std::system_error(std::make_error_code(std::errc::broken_pipe));
    written.append(bytes);
    if (on_write) on_write(bytes);
  }

  void close() noexcept override { closed = true; }
  std::string peer() const override { return "127.0.0.1:4242"; }
  void handshake_done() override { handshake_passed = true; }

  std::string written;
  std::size_t consumed = 0;
  int reads = 0;
  bool closed = false;
  bool handshake_passed = false;
  bool fail_writes = false;
  std::function<void(std::string_view)> on_write;

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

// Splits `s` into pieces of `n` bytes, as a peer that writes a little at a time.
inline std::vector<std::string> pieces(const std::string& s, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size(); i += n) out.push_back(s.substr(i, n));
  return out;
}

// The payloads of the server's text frames in `bytes`, which must hold only whole, unmasked
// FIN text frames.
inline std::vector<std::string> text_payloads(std::string_view bytes) {
  std::vector<std::string> out;
  while (!bytes.empty()) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x81) {
      throw std::runtime_error("not a text frame");
    }
    std::uint64_t len = static_cast<unsigned char>(bytes[1]);
    std::size_t head = 2;
    if (len >= 126) {
      const std::size_t ext = len == 126 ? 2 : 8;
      len = 0;
      for (std::size_t i = 0; i < ext; ++i)
        len = (len << 8) | static_cast<unsigned char>(bytes[2 + i]);
      head += ext;
    }
    out.emplace_back(bytes.substr(head, len));
    bytes.remove_prefix(head + len);
  }
  return out;
}

// A client frame: FIN set, the given opcode, the payload masked with `key` unless it is empty.
inline std::string client_frame(int opcode, std::string_view payload,
                                std::string_view key = "abcd") {
  std::string f{static_cast<char>(0x80 | opcode)};
  const char mask = key.empty() ? 0 : static_cast<char>(0x80);
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(mask | n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(mask | 126));
    for (int s = 8; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
  } else {
    f.push_back(static_cast<char>(mask | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
  }
  f.append(key);
  const std::size_t head = f.size();
  f.append(payload);
  if (!key.empty()) {
    for (std::size_t i = 0; i < n; ++i) f[head + i] ^= key[i % 4];
  }
  return f;
}

// `payload` as a message in fragments of at most `piece` bytes: a frame of `opcode` without FIN,
// then continuation frames, the last with FIN; each masked with a key of its own.
inline std::vector<std::string> client_fragments(int opcode, std::string_view payload,
                                                 std::size_t piece) {
  std::vector<std::string> out;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(piece, payload.size() - at);
    const bool last = at + n == payload.size();
    const char key[4] = {static_cast<char>(out.size()), 'k', static_cast<char>(0x9e), 'y'};
    std::string f =
        client_frame(out.empty() ? opcode : 0, payload.substr(at, n), std::string_view(key, 4));
    if (!last) f[0] = static_cast<char>(f[0] & 0x7F);
    out.push_back(std::move(f));
    at += n;
  } while (at < payload.size());
  return out;
}

}  // namespace orvane::chat::test
