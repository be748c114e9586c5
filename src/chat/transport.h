// The chat's WebSocket endpoint on the loopback interface: the listener, the opening handshake
// with its Origin rule, the reader of incoming frames and the writers of outgoing frames. Only
// the part of RFC 6455 the chat needs: no extensions, no subprotocols, no reassembly, no close
// handshake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat/connection.h"
#include "chat/handshake.h"
#include "chat/log.h"
#include "chat/payload.h"
#include "chat/protocol.h"

namespace orvane::chat {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr unsigned short PORT = 9011;
// Incoming payloads above this end the connection as soon as the header is read. It admits the
// largest effect uploads (a ~47 MiB sample as Base64 text).
inline constexpr std::uint64_t MAX_FRAME = 64ull * 1024 * 1024;
inline constexpr std::size_t MAX_CONNECTIONS = 64;
inline constexpr std::chrono::milliseconds HANDSHAKE_DEADLINE{10'000};

// ---- frames ----

struct Frame {
  int opcode = 0;
  Payload payload;  // unmasked
};

// Exactly `n` bytes, or nothing at end of stream (the bytes collected so far are dropped). The
// buffer grows with the bytes that arrive, never by the count asked for.
std::optional<std::string> recvn(Connection& conn, std::uint64_t n);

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

// ---- listener ----

struct ServeOptions {
  std::string host = HOST;
  unsigned short port = PORT;  // 0: any free port (tests read it from Server::port)
  std::chrono::milliseconds handshake_deadline = HANDSHAKE_DEADLINE;
  std::size_t max_connections = MAX_CONNECTIONS;
  std::uint64_t max_frame = MAX_FRAME;
  // The program's own setting: Ctrl+C writes a line break and "bye" and stops the server.
  bool stop_on_interrupt = false;
  const Services* services = nullptr;  // nullptr: default_services(); must outlive the server
};

// The listener. Each accepted connection is served by `handle` on a detached thread of its
// own. With `max_connections` open, a new one takes the place of the connection that has waited
// longest without a message with the token (one still in its handshake first), which is closed;
// when every chat has spoken, the new one gets "HTTP/1.1 503 Service Unavailable" and is closed.
class Server {
 public:
  // Creates, binds (SO_REUSEADDR on POSIX) and listens (backlog 4). Failures are
  // std::system_error, in the system's own words.
  explicit Server(ServeOptions options = {});
  ~Server();  // closes the listener; connections being served run on
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const;
  // The connections that hold a place now.
  std::size_t connections() const;
  // Writes the banner, then accepts until stop() or an interrupt; the listener is closed on the
  // way out. A failure of accept is std::system_error.
  void run();
  // Ends run() from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The server routine: Server(options).run(). Bind, listen and accept failures escape as
// std::system_error.
void serve(const ServeOptions& options = {});

}  // namespace orvane::chat
