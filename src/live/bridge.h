// The client side of the remote script's line protocol: one JSON command per line, one JSON
// reply line per command. `Bridge` is the persistent connection a build keeps for its whole run;
// `OneShot` is the short-lived connection of a scan or an arrangement, with strict replies.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/wire_json.h"

namespace orvane::live {

inline constexpr int LIVE_PORT = 9001;
// The longest reply line taken, line feed not counted; a longer one is the channel's failure and
// closes the connection. Real replies stay far below it: a scan of thousands of tracks is a few
// hundred KiB.
inline constexpr std::size_t MAX_REPLY_LINE = 16 * 1024 * 1024;

// The reply line within the bytes received for one command: those before the first line feed,
// or all of them when none came. Whatever follows the line feed is dropped.
std::string_view reply_line(std::string_view received);

// How `Bridge::send` reads a reply line: invalid UTF-8 becomes U+FFFD, and a line that is not
// JSON (an empty one included) gives an empty object. Any JSON value is returned as it is.
Json parse_reply(std::string_view line);

// How `OneShot::cmd` reads a reply line: an empty line, invalid UTF-8 or text that is not JSON
// throws (std::runtime_error, or nlohmann's parse_error, both std::exception).
Json parse_reply_strict(std::string_view line);

class Bridge {
 public:
  // `limit` is the caller's (a build's) and bounds every wait below. Port: the argument unless
  // 0, else ORVANE_BRIDGE_PORT when set, else 9001. A value that is not a decimal whole number
  // (an empty one too) throws std::invalid_argument. Does not connect.
  explicit Bridge(std::chrono::milliseconds limit, std::string host = "127.0.0.1", int port = 0);
  ~Bridge();  // closes
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Connects within the limit; network failures (refused, timed out) are std::system_error.
  // The same limit bounds each later write of a command line and each wait for reply data; a
  // limit that runs out is asio::error::timed_out ("Connection timed out") and closes the socket.
  void open();
  // Closes if open; a failure of the close itself is ignored.
  void close() noexcept;
  bool is_open() const;

  const std::string& host() const;
  int port() const;

  // Sends {"action": action, ...args} and returns the first reply line parsed leniently: an
  // unreadable or empty reply gives an empty object; one over MAX_REPLY_LINE throws
  // std::runtime_error. `action` is a string, or null in the
  // one-by-one fallback of `batch`; `args` is an object whose keys follow in their order.
  Json send(const Json& action, const Json& args = Json::object());

  // One "batch" exchange; when its reply is not {"status": "ok", ...} every command is sent
  // again by itself, in order. Returns the list of replies.
  Json batch(const Json& commands);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A connection of its own for one scan or one arrangement: always 127.0.0.1, port 9001 unless a
// test passes another. Replies are parsed strictly: an empty, non-UTF-8 or non-JSON reply throws,
// and so does one over MAX_REPLY_LINE.
class OneShot {
 public:
  // Connects within `limit`; failures are std::system_error.
  explicit OneShot(std::chrono::milliseconds limit, int port = LIVE_PORT);
  ~OneShot();  // closes, ignoring a failure of the close
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  // Sends the complete command object (action first) and returns its parsed reply.
  Json cmd(const Json& command);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::live
