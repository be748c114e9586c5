// The chat's WebSocket frames after the handshake: the reader of incoming frames, which puts a
// message sent in fragments back together, and the writers of outgoing ones. Only the part of
// RFC 6455 the chat needs: no extensions, no close handshake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/connection.h"
#include "net/payload.h"

namespace orvane::chat {

// Incoming messages above this end the connection as soon as a header takes them past it. It
// admits the largest effect uploads (a ~47 MiB sample as Base64 text).
inline constexpr std::uint64_t MAX_FRAME = 64ull * 1024 * 1024;

// The opcodes the chat tells apart, and the first byte's bit that marks a frame as a whole
// message.
enum Opcode : int { CONTINUATION = 0, TEXT = 1, BINARY = 2, CLOSE = 8, PING = 9, PONG = 10 };
inline constexpr int FIN = 0x80;

// A control frame, or a whole message: a data frame with FIN, or a message's fragments joined.
struct Frame {
  int opcode = 0;   // a message has the opcode of its first fragment
  Payload payload;  // unmasked
};

// Reads a connection's frames one after another. A text or binary frame without FIN begins a
// message that continuation frames add to until one with FIN; control frames that come between
// them are delivered at once, and a continuation frame with no message begun is delivered as it
// is. A text or binary frame while a message is unfinished throws std::system_error
// (protocol_error). A frame that takes its message above `max_payload` throws std::system_error
// (message_size) right after its header, before anything is allocated for it or any of it is
// read; a payload that does not fit in the budget waits for room. A message in fragments does not
// announce its length, so once it reaches UNCOUNTED_PAYLOAD it holds the share of `max_payload`
// until it is whole, and then the share of its own size. Network failures are std::system_error.
class FrameReader {
 public:
  // Buffered, it reads ahead into a small buffer of its own, so the header, mask and payload of
  // small frames come from one system call; it must then be the connection's only reader.
  // Payloads are read straight into their own buffer either way.
  explicit FrameReader(Connection& conn, std::uint64_t max_payload = MAX_FRAME,
                       PayloadBudget* budget = &payload_budget(), bool buffered = true);
  // The next control frame or whole message, or nothing when the connection has ended.
  std::optional<Frame> next();
  // True when bytes read ahead wait in the buffer, so the next frame has begun to arrive.
  bool buffered() const { return at_ < end_; }

  // What a buffered reader's take_arrived() found.
  enum class Arrival { BYTES, NOTHING, END };
  // Adds what has arrived to the buffer, without waiting (Connection::read_arrived): BYTES when
  // some came, NOTHING when none had or the buffer has no room left, END at the end of the stream.
  // Network failures are std::system_error.
  Arrival take_arrived();
  // True when a whole frame waits in the buffer that next() returns without reading or waiting: a
  // control frame or an unfragmented message, too small to need room in the payload budget, with
  // no fragmented message unfinished.
  bool whole_frame_buffered() const;

 private:
  bool read_exact(char* out, std::size_t n);
  bool read_fragment(std::uint64_t len, bool masked, const char* key);

  Connection& conn_;
  std::uint64_t max_payload_;
  PayloadBudget* budget_;
  std::string buffer_;  // empty when unbuffered
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  Payload message_;      // the fragments of the unfinished message so far
  int message_op_ = -1;  // its first fragment's opcode; -1 when no message is unfinished
};

// The next control frame or whole message, read without reading ahead, or nothing when the
// connection has ended. A message's unfinished fragments end with the call.
std::optional<Frame> recv_frame(Connection& conn, std::uint64_t max_payload = MAX_FRAME);

// The unmasked FIN text frame that carries `payload`: 2, 4 or 10 header bytes.
std::string text_frame(std::string_view payload);

// Pings above this payload size end the connection: a pong could not carry them.
inline constexpr std::size_t MAX_PING = 125;
// The pong that answers a ping with `payload` (at most MAX_PING bytes). Unlike send_text a
// failure to send reaches the caller as std::system_error.
void send_pong(Connection& conn, std::string_view payload);

}  // namespace orvane::chat
