// Runs a builder program as a user would: with ORVANE_BRIDGE_PORT pointing at the simulator (or
// at any stand-in remote script), its stdout as lines and its stderr kept apart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/wire_json.h"
#include "support/sim.h"

namespace orvane::test {

// The closing lines as a user reads them.
extern const std::string EN_CLOSER_LINE;
extern const std::string HE_CLOSER_LINE;

struct Run {
  std::vector<std::string> out;       // stdout lines
  std::string err;                    // stderr
  std::optional<int> status;          // nothing if it did not end in time
  std::vector<std::string> commands;  // command lines the simulator received during the run
  std::size_t connections = 0;        // how many connections those came on

  // The commands, parsed; their actions in order; the lines whose action is `action`.
  std::vector<Json> parsed() const;
  std::vector<std::string> actions() const;
  std::vector<std::string> lines_of(const std::string& action) const;
};

// Runs `program` to its end with the given extra environment.
Run run_program(const std::filesystem::path& program,
                std::vector<std::pair<std::string, std::string>> env);

// Runs the builder `program` against `sim`, with ORVANE_LANG set when `lang` is and removed
// otherwise.
Run run_builder(Sim& sim, const std::filesystem::path& program,
                const std::optional<std::string>& lang = {});

}  // namespace orvane::test
