// The simulator as a program: its options, the TCP listener with a thread per connection, the
// record of received command lines and the fault injection that tests ask for.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::sim {

struct ServerOptions {
  int port = 9001;
  int latency_ms = 0;      // waited before each reply
  bool batch = true;       // --no-batch: "batch" is an unknown action
  std::string record;      // file that receives "<connection>\t<line>" per command line
  long close_after = 0;    // close a connection, unanswered, when its N-th command arrives
  long garbage_after = 0;  // answer a connection's N-th command with an unreadable reply
  bool picture_at_exit = false;
  int http_port = 0;  // --http N: the console page and the set's picture on 127.0.0.1:N
  std::vector<std::pair<std::string, std::string>> tracks;  // name, type to start with
};

// Reads the command line; nothing (with `error` set) when it is wrong.
std::optional<ServerOptions> parse_options(const std::vector<std::string>& args,
                                           std::string& error);

// The bytes sent in place of a reply by --garbage-after: neither UTF-8 nor JSON.
inline constexpr const char* GARBAGE_REPLY = "\xff\xfe{garbage\n";

// The program: parses `args`, listens and serves until SIGINT or SIGTERM. Its exit status.
int run_sim(const std::vector<std::string>& args);

}  // namespace orvane::sim
