// A chat connection as the transport sees it: a byte stream to one peer. The TCP form is the
// real one; tests and fuzzers put their own in its place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/wire_json.h"
#include "net/payload.h"

namespace orvane::chat {

// A chat between two messages, as it waits for the next one on the loop that all resting chats
// share (net/resting.h) instead of in a read on a thread of its own.
class Resting {
 public:
  virtual ~Resting() = default;
  // On the loop's thread, once its stream has something to read: reads what has arrived without
  // waiting and serves what needs no waiting. True: it rests again. False: go_on() is to carry it
  // on, on a thread of its own. Never throws.
  virtual bool arrived() noexcept = 0;
  // On a thread of its own: serves the chat on until it may rest again (true), or until it has
  // ended and its connection is closed (false). Never throws.
  virtual bool go_on() noexcept = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Reads at most `n` bytes; 0 at end of stream. Network failures are std::system_error.
  virtual std::size_t read_some(char* buf, std::size_t n) = 0;
  // Sends every byte; network failures are std::system_error. Never raises SIGPIPE.
  virtual void write_all(std::string_view bytes) = 0;
  // Closes the stream; a failure is ignored.
  virtual void close() noexcept = 0;
  // The peer's host and port, as the log lines show it.
  virtual std::string peer() const = 0;
  // The port of our own end, the listener's, which a plain HTTP request's Host must name; the
  // chat's fixed port where the connection cannot tell.
  virtual unsigned short local_port() const { return 9011; }
  // The opening handshake has passed: from now on reads wait without a time limit. A connection
  // that gives its peer a deadline for the handshake lifts it here.
  virtual void handshake_done() {}
  // A message with the right token has come: the chat has spoken and keeps its place.
  virtual void token_accepted() {}
  // A frame's header has begun (true) or its payload has arrived whole (false); for a message in
  // fragments, from its first fragment's header to its last one's payload. In between, a
  // connection may end its peer for stalling: a frame that makes no progress holds a share of
  // the payload budget that others wait for.
  virtual void frame_arriving(bool /*arriving*/) {}
  // The frame's payload of `size` bytes has its room and its reading begins now.
  virtual void payload_begins(std::uint64_t /*size*/) {}
  // Who this connection is to the payload budget; nothing: a trusted reader.
  virtual const Claimant* claimant() const { return nullptr; }
  // True once the connection was ended from our side. A job that waits asks it to give its place
  // up; the connection a job is given also answers true once the chat has left (see ReadAhead).
  virtual bool gone() { return false; }
  // True when a read would not wait: bytes, the end of the stream or a failure have arrived, or
  // arrive within `limit`. A connection that cannot tell says false, and is not read ahead.
  virtual bool readable_within(std::chrono::milliseconds /*limit*/) { return false; }
  // Reads at most `n` bytes of what has arrived, without waiting: nothing when none has, 0 at the
  // end of the stream. Network failures are std::system_error. Only a connection that may rest
  // is read so.
  virtual std::optional<std::size_t> read_arrived(char* /*buf*/, std::size_t /*n*/) {
    return std::nullopt;
  }
  // True when the chat may rest between messages rather than wait in a read: what goes to it
  // never holds up the sender, and no frame of its is under way.
  virtual bool can_rest() { return false; }
  // Takes the resting chat over once its handler has returned (see net/resting.h); only after
  // can_rest() said true.
  virtual void rest(std::unique_ptr<Resting> /*chat*/) {}
};

// Sends `message` as one text frame in the wire form. Never reports a failure: a message that
// cannot be sent is lost, and the connection's next read meets the broken stream.
void send_text(Connection& conn, const Json& message);

}  // namespace orvane::chat
