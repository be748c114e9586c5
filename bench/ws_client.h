// The load generator's side of a chat connection: blocking POSIX sockets, the client's opening
// handshake, masked frames out and unmasked frames in. Only what the benchmarks need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::bench {

// A connected TCP stream to 127.0.0.1:port with Nagle off; closed with the object.
class Socket {
 public:
  explicit Socket(int port);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void send_all(std::string_view bytes);
  // Exactly n bytes; throws at end of stream.
  void read_exact(char* buf, std::size_t n);
  // Up to and including the next LF (without it); throws at end of stream.
  std::string read_line();
  int fd() const { return fd_; }

 private:
  void fill();

  int fd_ = -1;
  std::string pending_;  // bytes read and not yet taken
};

// Sends the opening request (no Origin) and reads the response; throws unless it is 101.
void ws_handshake(Socket& s);

// A FIN frame with `opcode` and a fixed masking key, as a browser would send it.
std::string masked_frame(std::string_view payload, int opcode = 1);

struct Frame {
  int opcode = 0;
  std::string payload;
};
Frame read_frame(Socket& s);

// Nanoseconds on the clock every process of this machine shares.
std::int64_t now_ns();

}  // namespace orvane::bench
