// orvane_live_sim as a running program on a port of its own, recording every command line it
// receives: the one simulator fixture of the tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/wire_json.h"
#include "support/harness.h"

namespace orvane::test {

class Sim {
 public:
  // `args`: further simulator options, such as {"--tracks", "A,B:midi"}.
  explicit Sim(std::vector<std::string> args = {});
  int port() const { return port_; }
  Program& program() { return program_; }
  // A folder of its own for the test's files, removed with the simulator.
  std::filesystem::path dir() const { return dir_.path(); }

  // Sends `command` on a connection of its own; the reply.
  Json cmd(const Json& command);
  // Sends the commands on one connection of their own; the replies.
  Json send(const std::vector<Json>& commands);
  // The whole set as the simulator holds it.
  Json state();

  // The record so far: one "<connection>\t<line>" for each command line received.
  std::vector<std::string> record() const;
  // The command lines received, by connection in the order the connections came.
  std::vector<std::vector<std::string>> connections() const;
  // The command lines of the latest connection.
  std::vector<std::string> last_connection() const;

 private:
  std::filesystem::path record_path() const { return dir_.path() / "record.txt"; }

  TempDir dir_;
  Program program_;
  int port_ = 0;
};

}  // namespace orvane::test
