// The chat's listener on the loopback interface: it accepts connections, keeps the places, and
// serves each connection with its caller's handler on a thread of its own, and a chat that rests
// between messages on the loop of resting chats (net/resting.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/tcp_connection.h"

namespace orvane::chat {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr unsigned short PORT = 9011;
inline constexpr std::size_t MAX_CONNECTIONS = 64;
inline constexpr std::chrono::milliseconds HANDSHAKE_DEADLINE{10'000};
// How long a frame may go without a byte arriving before its connection is ended and its share
// of the payload budget returned. A chat on loopback never pauses this long inside a frame.
inline constexpr std::chrono::milliseconds STALL_LIMIT{30'000};
// How long the listener waits before accepting again when the system is out of descriptors or
// buffers for a new connection.
inline constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

struct ServeOptions {
  std::string host = HOST;
  unsigned short port = PORT;  // 0: any free port (tests read it from Server::port)
  std::chrono::milliseconds handshake_deadline = HANDSHAKE_DEADLINE;
  std::chrono::milliseconds stall_limit = STALL_LIMIT;
  // At most; fewer when the limit of open files leaves room for fewer (see places_within).
  std::size_t max_connections = MAX_CONNECTIONS;
  std::size_t send_queue_limit = SEND_QUEUE_LIMIT;
  // The program's own setting: Ctrl+C writes a line break and "bye" and stops the server.
  bool stop_on_interrupt = false;
  // Serves one accepted connection until it ends, or until it hands the connection a chat to rest
  // (Connection::rest); it may close it. Required.
  std::function<void(Connection& conn)> handler = nullptr;
  // Writes the lines that open run(), given the address listened on ("ws://127.0.0.1:9011").
  std::function<void(const std::string& address)> banner = nullptr;
};

// The listener. Each accepted connection is served by the handler on a detached thread of its
// own; a chat the handler leaves resting is served on from the loop of resting chats. With every
// place taken, a new one takes the place of a connection that has not yet sent a message with the
// token (see Slots for which), which is closed; when every chat has spoken, the new one gets
// "HTTP/1.1 503 Service Unavailable" and is closed. When the system runs out of descriptors anyway,
// a spare one is given up so the waiting peer is accepted and the same order applies; out of
// buffers, accepting pauses for ACCEPT_PAUSE and goes on.
class Server {
 public:
  // Raises the process's limit of open files as far as the system allows, then creates, binds
  // (SO_REUSEADDR on POSIX) and listens (the backlog SOMAXCONN). Failures are std::system_error, in
  // the system's own words.
  explicit Server(ServeOptions options = {});
  ~Server();  // closes the listener; connections being served run on
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const;
  // The connections that hold a place now.
  std::size_t connections() const;
  // Writes the banner, then accepts until stop() or an interrupt; the listener is closed on the
  // way out. A failure of accept that leaves no listener is std::system_error.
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
