/*
 * Helpers for running a Windows program under Wine on a test desktop. WinePrefix copies a prepared
 * prefix into the desktop's folder, runs programs in the copy and shuts down its wineserver at the
 * end; it holds a reference, so the desktop must outlive it. The free functions start the
 * simulator and wait for the tray icon, and put the program's output in the error when that fails.
 */
#include "support/wine.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace orvane::test {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

fs::path env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set (scripts/test-windows)");
  return v;
}

Box green_icon(Desktop& desk, Program& app) {
  Box box;
  // The test assigns `box` on each try, so on success it holds the match that ended the wait.
  if (!desktop_eventually([&] { return shown(box = desk.find_colour(0, 200, 0)); }, 120s)) {
    throw std::runtime_error("the icon never showed in the tray; the program said:\n" + said(app) +
                             read_file(desk.dir() / "wine.log"));
  }
  return box;
}

std::unique_ptr<Program> live_sim_on_9001(const fs::path& record) {
  ChildProcess::Options o;
  // No --port is given: the simulator's own default has to be 9001, which the wait below confirms.
  o.args = {"--record", record.string()};
  auto sim = std::make_unique<Program>(bin_dir() / "orvane_live_sim", o);
  if (!sim->wait_for("listening on 127.0.0.1:9001")) {
    throw std::runtime_error("the simulator did not listen on 9001:\n" + said(*sim));
  }
  return sim;
}

WinePrefix::WinePrefix(Desktop& desk) : desk_(desk), path_(desk.dir() / "prefix") {
  ChildProcess::Options o;
  // The target must not exist yet, or cp would put the copy inside it.
  o.args = {"-a", env_dir("ORVANE_WINE_PREFIX").string(), path_.string()};
  // A time-out gives an empty optional, which also differs from 0 and so throws.
  if (Program(tool("cp"), o).wait_exit(120s) != 0) {
    throw std::runtime_error("the Wine prefix was not copied");
  }
  fs::remove_all(user_folder());  // whatever the run's own prefix gathered
}

WinePrefix::~WinePrefix() {
  // Takes the environment from wine() for its WINEPREFIX, so that -k ends this prefix's server.
  ChildProcess::Options o = wine({});
  o.args = {"-k"};
  Program(tool("wineserver"), o).wait_exit(30s);
}

ChildProcess::Options WinePrefix::wine(std::vector<std::string> args, const Env& extra) const {
  ChildProcess::Options o;
  o.args = std::move(args);
  o.env = desk_.app_env();
  o.env.emplace_back("WINEPREFIX", path_.string());
  o.env.emplace_back("WINEDEBUG", "-all");
  // The empty value disables both libraries, which keeps Wine from offering to install Mono and
  // Gecko.
  o.env.emplace_back("WINEDLLOVERRIDES", "mscoree,mshtml=");
  o.env.insert(o.env.end(), extra.begin(), extra.end());
  o.stderr_file = desk_.dir() / "wine.log";
  return o;
}

std::optional<int> WinePrefix::run(std::vector<std::string> args, std::chrono::milliseconds limit) {
  Program p(tool("wine"), wine(std::move(args)));
  return p.wait_exit(limit);
}

fs::path WinePrefix::user_folder() const {
  // Wine names the user's folder after the Linux account.
  const passwd* pw = getpwuid(getuid());
  // getpwuid gives null for a uid without an account entry.
  const std::string user = pw && pw->pw_name ? pw->pw_name : "root";
  return drive_c() / "users" / user / "AppData" / "Local" / "Orvane Demo";
}

}  // namespace orvane::test
