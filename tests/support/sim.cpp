/*
 * Starts the simulator as a child process, learns its port from the banner, and then works with it
 * in two ways: commands go over short-lived connections, and what it received is read back from
 * its record file. Each query reads that file again, so results are current but not cached.
 */
#include "support/sim.h"

#include <map>
#include <sstream>
#include <stdexcept>

#include "live/bridge.h"

namespace orvane::test {

using namespace std::chrono_literals;
namespace {

// Port 0: the simulator takes a free port and names it in its banner, so no other test can
// take the port between our choosing it and the simulator binding it.
ChildProcess::Options sim_options(const std::filesystem::path& record,
                                  std::vector<std::string> args) {
  args.insert(args.begin(), {"--port", "0", "--record", record.string()});
  ChildProcess::Options o;
  o.args = std::move(args);
  return o;
}

}  // namespace

// The folder is declared before the program, so the record path exists for the options here and
// the process is destroyed before its folder.
Sim::Sim(std::vector<std::string> args)
    : program_(bin_dir() / "orvane_live_sim", sim_options(record_path(), std::move(args))) {
  const auto i = program_.wait_line(
      [](const std::string& l) { return l.rfind("orvane_live_sim listening on", 0) == 0; }, 30s);
  if (!i) throw std::runtime_error("the simulator did not start");
  const std::string banner = program_.lines()[*i];
  port_ = std::stoi(banner.substr(banner.rfind(':') + 1));
}

Json Sim::cmd(const Json& command) { return send({command})[0]; }

Json Sim::send(const std::vector<Json>& commands) {
  // One OneShot carries the whole list, so these commands share one connection in the record.
  live::OneShot shot(5s, port_);
  Json replies = Json::array();
  for (const Json& c : commands) replies.push_back(shot.cmd(c));
  return replies;
}

Json Sim::state() { return cmd(Json{{"action", "sim_state"}}).at("state"); }

std::vector<std::string> Sim::record() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(record_path()));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::vector<std::string>> Sim::connections() const {
  // Numeric keys put connection 10 after 9, which text keys would not.
  std::map<long, std::vector<std::string>> by_id;
  for (const std::string& line : record()) {
    const auto tab = line.find('\t');
    by_id[std::stol(line.substr(0, tab))].push_back(line.substr(tab + 1));
  }
  std::vector<std::vector<std::string>> out;
  for (auto& [id, lines] : by_id) out.push_back(std::move(lines));
  return out;
}

std::vector<std::string> Sim::last_connection() const {
  auto all = connections();
  return all.empty() ? std::vector<std::string>{} : all.back();
}

}  // namespace orvane::test
