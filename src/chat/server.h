// The chat's listener on the loopback interface: it accepts connections, keeps the places, and
// serves each chat with `handle` on a thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chat/frames.h"
#include "chat/services.h"

namespace orvane::chat {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr unsigned short PORT = 9011;
inline constexpr std::size_t MAX_CONNECTIONS = 64;
inline constexpr std::chrono::milliseconds HANDSHAKE_DEADLINE{10'000};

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
