// A chat connection over a fuzzer's input: reads hand out the bytes in pieces of a size the
// input chooses, writes are kept for the harness to check.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "net/connection.h"

namespace orvane::fuzz {

class FuzzConnection final : public chat::Connection {
 public:
  // Reads return at most `piece` bytes at a time (at least 1), so requests and frames arrive
  // split at every boundary the fuzzer tries.
  // No read crosses `boundary` (a count of bytes from the start): a client sends its frames
  // only after the handshake's answer, so they never share a read with the request.
  FuzzConnection(std::string_view bytes, std::size_t piece,
                 std::size_t boundary = std::string_view::npos)
      : bytes_(bytes), piece_(std::max<std::size_t>(piece, 1)), boundary_(boundary) {}

  std::size_t read_some(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, piece_, bytes_.size()});
    if (offset_ < boundary_ && boundary_ - offset_ < k) k = boundary_ - offset_;
    offset_ += k;
    std::memcpy(buf, bytes_.data(), k);
    bytes_.remove_prefix(k);
    return k;
  }
  void write_all(std::string_view bytes) override { written.append(bytes); }
  void close() noexcept override { closed = true; }
  std::string peer() const override { return "127.0.0.1:1"; }
  void handshake_done() override { handshake_passed = true; }

  std::size_t left() const { return bytes_.size(); }

  std::string written;
  bool closed = false;
  bool handshake_passed = false;

 private:
  std::string_view bytes_;
  std::size_t piece_;
  std::size_t boundary_;
  std::size_t offset_ = 0;
};

// The chat's log lines would flood the fuzzer's own output.
inline void quiet_log() { std::cout.setstate(std::ios::badbit); }

// Stops the harness with a message that libFuzzer records with the input.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(cond)                      \
  do {                                        \
    if (!(cond)) ::orvane::fuzz::fail(#cond); \
  } while (0)

}  // namespace orvane::fuzz
