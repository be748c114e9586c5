#include "support/run_fixture.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "common/config.h"
#include "live/bridge.h"

namespace orvane::builders::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string EN_CLOSER_LINE =
    std::string(
        "That's the demo — instant, free, no AI. The real thing — your genre dialed in, pro mix & "
        "master, full arrangements — is Orvane CI, the producer's brain. -> ") +
    SITE_HOST;
const std::string HE_CLOSER_LINE =
    std::string(
        "\u200fזה הדמו - מיידי, חינם, בלי AI. הדבר האמיתי - הז'אנר שלך מדויק, מיקס ומאסטרינג "
        "מקצועי, ארנג'מנט מלא - זה Orvane CI, המוח של המפיק. -> ") +
    SITE_HOST;

Sim::Sim(std::vector<std::string> args) : port_(orvane::test::free_port()) {
  // The language comes only from what each run asks for.
  orvane::test::unset_env("ORVANE_LANG");
  args.insert(args.begin(),
              {"--port", std::to_string(port_), "--record", (dir_.path() / "record").string()});
  ChildProcess::Options options;
  options.args = std::move(args);
  sim_.emplace(orvane::test::bin_dir() / "orvane_live_sim", options);
  if (!orvane::test::wait_for_port(port_)) throw std::runtime_error("the simulator did not start");
}

Run Sim::run(const fs::path& program, const std::optional<std::string>& lang) {
  std::vector<std::pair<std::string, std::string>> env{
      {"ORVANE_BRIDGE_PORT", std::to_string(port_)}};
  if (lang) env.emplace_back("ORVANE_LANG", *lang);
  Run r = run_program(program, env);
  // Only the builder sends commands: the port probe connects and leaves without a line.
  std::istringstream record(orvane::test::read_file(dir_.path() / "record"));
  for (std::string line; std::getline(record, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) r.commands.push_back(line.substr(tab + 1));
  }
  return r;
}

Json Sim::state() {
  live::OneShot conn(5s, port_);
  return conn.cmd(Json{{"action", "sim_state"}}).at("state");
}

Run run_program(const fs::path& program, std::vector<std::pair<std::string, std::string>> env) {
  orvane::test::TempDir dir;
  const fs::path err = dir.path() / "stderr";
  Run r;
  {
    ChildProcess::Options options;
    options.env = std::move(env);
    options.stderr_file = err;
    orvane::test::Program p(program, options);
    r.status = p.wait_exit(60s);
    r.out = p.lines();
  }
  r.err = orvane::test::read_file(err);
  return r;
}

}  // namespace orvane::builders::test
