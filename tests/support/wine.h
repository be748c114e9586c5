// A Wine prefix of a test's own for the Windows programs' journeys: copied from the prefix that
// scripts/test-windows makes once per run (ORVANE_WINE_PREFIX), so that its Wine server, which
// makes the programs' sockets, starts inside the test's network namespace. The server is ended
// with the object.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/desktop.h"

namespace orvane::test {

// The folder that an environment variable names; throws when it is not set.
std::filesystem::path env_dir(const char* name);

// Waits for `app`'s icon, drawn in green (0, 200, 0), to show in the tray; throws with what the
// program and Wine said when it does not.
Box green_icon(Desktop& desk, Program& app);

// orvane_live_sim on port 9001 of the test's namespace, recording every command line in `record`;
// returned once it listens.
std::unique_ptr<Program> live_sim_on_9001(const std::filesystem::path& record);

class WinePrefix {
 public:
  explicit WinePrefix(Desktop& desk);
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  // `wine` with `args`, in this prefix, on the desktop, `extra` added to its environment.
  ChildProcess::Options wine(std::vector<std::string> args, const Env& extra = {}) const;
  // Runs `wine` with `args` to its end: its exit status, or nothing after `limit`.
  std::optional<int> run(std::vector<std::string> args, std::chrono::milliseconds limit);

  // C:\ and the user's %LOCALAPPDATA%\Orvane Demo, as Linux sees them.
  std::filesystem::path drive_c() const { return path_ / "drive_c"; }
  std::filesystem::path user_folder() const;
  // orvane-demo.log in the user's folder; empty while there is none.
  std::string log_file() const { return read_file(user_folder() / "orvane-demo.log"); }

 private:
  Desktop& desk_;
  std::filesystem::path path_;
};

}  // namespace orvane::test
