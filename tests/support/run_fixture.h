// Runs a builder program against orvane_live_sim, as a user would: the simulator on a free port
// with a record of every command line, the builder with ORVANE_BRIDGE_PORT pointing at it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/wire_json.h"
#include "support/harness.h"

namespace orvane::builders::test {

// The closing lines as a user reads them.
extern const std::string EN_CLOSER_LINE;
extern const std::string HE_CLOSER_LINE;

struct Run {
  std::vector<std::string> out;       // stdout lines
  std::string err;                    // stderr
  std::optional<int> status;          // nothing if it did not end in time
  std::vector<std::string> commands;  // command lines the simulator received from the builder
};

class Sim {
 public:
  // `args`: further simulator options, such as {"--tracks", "A,B,C"}.
  explicit Sim(std::vector<std::string> args = {});
  int port() const { return port_; }
  // Runs `program` to its end with ORVANE_BRIDGE_PORT set and ORVANE_LANG set when `lang` is.
  Run run(const std::filesystem::path& program, const std::optional<std::string>& lang = {});
  // The set the simulator holds now.
  Json state();

 private:
  orvane::test::TempDir dir_;
  int port_;
  std::optional<orvane::test::Program> sim_;
};

// Runs `program` with the given extra environment, stderr kept apart.
Run run_program(const std::filesystem::path& program,
                std::vector<std::pair<std::string, std::string>> env);

}  // namespace orvane::builders::test
