/*
 * Runs a program to its end and gathers its output, stderr and exit status in one Run. run_builder
 * wraps run_program: it notes how long the simulator's record is, runs the builder, then takes the
 * lines added since as that run's commands. The Run methods parse those raw lines afresh on each
 * call and keep nothing.
 */
#include "support/run_fixture.h"

#include <set>

#include "common/config.h"

namespace orvane::test {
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

std::vector<Json> Run::parsed() const {
  std::vector<Json> out;
  for (const std::string& c : commands) out.push_back(Json::parse(c));
  return out;
}

std::vector<std::string> Run::actions() const {
  std::vector<std::string> out;
  // The "?" keeps this list in step with `commands`: entry i is still the action of command i when
  // a command names none.
  for (const Json& c : parsed()) out.push_back(c.value("action", "?"));
  return out;
}

std::vector<std::string> Run::lines_of(const std::string& action) const {
  std::vector<std::string> out;
  for (const std::string& c : commands) {
    if (Json::parse(c).value("action", "") == action) out.push_back(c);
  }
  return out;
}

Run run_program(const fs::path& program, std::vector<std::pair<std::string, std::string>> env) {
  TempDir dir;
  const fs::path err = dir.path() / "stderr";
  Run r;
  {
    // The inner scope destroys the Program before its stderr file is read; `dir`, which holds that
    // file, outlives both.
    ChildProcess::Options options;
    options.env = std::move(env);
    options.stderr_file = err;
    Program p(program, options);
    r.status = p.wait_exit(60s);
    r.out = p.lines();
  }
  r.err = read_file(err);
  return r;
}

Run run_builder(Sim& sim, const fs::path& program, const std::optional<std::string>& lang) {
  // The language comes only from what each run asks for.
  unset_env("ORVANE_LANG");
  std::vector<std::pair<std::string, std::string>> env{
      {"ORVANE_BRIDGE_PORT", std::to_string(sim.port())}};
  if (lang) env.emplace_back("ORVANE_LANG", *lang);
  // Lines from this index on count as the run's own: with 4 before and 9 after, 4 to 8 are taken.
  // Nothing else may send to `sim` meanwhile.
  const std::size_t before = sim.record().size();
  Run r = run_program(program, env);
  // Only the builder sends commands: the port probe connects and leaves without a line.
  const auto record = sim.record();
  std::set<std::string> ids;
  for (std::size_t i = before; i < record.size(); ++i) {
    // The id stands before the first tab, so two lines on connection 3 add one id to the set and
    // two commands.
    const auto tab = record[i].find('\t');
    ids.insert(record[i].substr(0, tab));
    r.commands.push_back(record[i].substr(tab + 1));
  }
  r.connections = ids.size();
  return r;
}

}  // namespace orvane::test
