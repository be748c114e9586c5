// The chat's WebSocket frames after the handshake: the reader of incoming frames and the writers
// of outgoing ones. Only the part of RFC 6455 the chat needs: no extensions, no reassembly, no
// close handshake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/connection.h"
#include "chat/payload.h"

namespace orvane::chat {

// Incoming payloads above this end the connection as soon as the header is read. It admits the
// largest effect uploads (a ~47 MiB sample as Base64 text).
inline constexpr std::uint64_t MAX_FRAME = 64ull * 1024 * 1024;

// The opcodes the chat tells apart, and the first byte's bit that marks a frame as a whole
// message.
enum Opcode : int { TEXT = 1, CLOSE = 8, PING = 9, PONG = 10 };
inline constexpr int FIN = 0x80;

struct Frame {
  int opcode = 0;
  Payload payload;  // unmasked
};

// Reads a connection's frames one after another. A payload announced above `max_payload` throws
// std::system_error (message_size) right after the header, before anything is allocated for it
// or any of it is read; a payload that does not fit in the budget waits for room. Network
// failures are std::system_error.
class FrameReader {
 public:
  // Buffered, it reads ahead into a small buffer of its own, so the header, mask and payload of
  // small frames come from one system call; it must then be the connection's only reader.
  // Payloads are read straight into their own buffer either way.
  explicit FrameReader(Connection& conn, std::uint64_t max_payload = MAX_FRAME,
                       PayloadBudget* budget = &payload_budget(), bool buffered = true);
  // The next frame, or nothing when the connection has ended.
  std::optional<Frame> next();

 private:
  bool read_exact(char* out, std::size_t n);

  Connection& conn_;
  std::uint64_t max_payload_;
  PayloadBudget* budget_;
  std::string buffer_;  // empty when unbuffered
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// The next frame, read without reading ahead, or nothing when the connection has ended.
std::optional<Frame> recv_frame(Connection& conn, std::uint64_t max_payload = MAX_FRAME);

// The unmasked FIN text frame that carries `payload`: 2, 4 or 10 header bytes.
std::string text_frame(std::string_view payload);

// Pings above this payload size end the connection: a pong could not carry them.
inline constexpr std::size_t MAX_PING = 125;
// The pong that answers a ping with `payload` (at most MAX_PING bytes). Unlike send_text a
// failure to send reaches the caller as std::system_error.
void send_pong(Connection& conn, std::string_view payload);

}  // namespace orvane::chat
