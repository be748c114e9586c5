/*
 * Turns command lines into replies against one Song. A line is parsed, then handled: batch,
 * picture and state commands are dealt with here, other actions go to run_command under the lock.
 * Refusals and other standard exceptions are turned into error replies, so a caller gets a JSON
 * object either way.
 */
#include "live_sim.h"

#include "devices.h"

namespace orvane::sim {

Track make_track(std::string name, std::string type) {
  Track t;
  t.name = std::move(name);
  t.type = std::move(type);
  t.mixer = {make_volume(), make_panning()};
  t.slots.resize(SCENES);
  return t;
}

Song make_song() {
  Song s;
  s.master = make_track("Master", "master");
  // make_track fills in SCENES empty slots for any track; the master keeps none.
  s.master.slots.clear();
  return s;
}

namespace {

Json error_reply(const std::string& text) { return Json{{"status", "error"}, {"error", text}}; }

}  // namespace

LiveSim::LiveSim(Options options, Song song)
    : options_(std::move(options)), song_(std::move(song)) {}

Json LiveSim::handle_line(std::string_view line) {
  Json command;
  try {
    command = Json::parse(line);
  } catch (const std::exception& e) {
    return error_reply(std::string("unreadable command line: ") + e.what());
  }
  return handle(command);
}

Json LiveSim::handle(const Json& command) {
  try {
    if (!command.is_object()) throw CommandError("a command must be a JSON object");
    if (!command.contains("action") || !command["action"].is_string())
      throw CommandError("the command has no \"action\" text");
    const std::string action = command["action"];
    if (action == "batch") {
      if (!options_.batch) throw CommandError("unknown action: batch");
      return run_batch(command);
    }
    // picture() and state() take mu_ themselves, so these commands are answered before the lock
    // below; one thread must not lock a std::mutex twice. on_picture also runs with the lock
    // released, so it may call back into the simulator.
    if (action == "sim_picture") {
      std::string text = picture();
      if (options_.on_picture) options_.on_picture(text);
      return Json{{"status", "ok"}, {"picture", text}};
    }
    if (action == "sim_state") return Json{{"status", "ok"}, {"state", state()}};
    std::lock_guard lock(mu_);
    return run_command(song_, action, command);
  } catch (const CommandError& e) {
    return error_reply(e.what());
  } catch (const std::exception& e) {
    // Nothing a client sends may bring the simulator down; report it as Live would.
    return error_reply(std::string("internal error: ") + e.what());
  }
}

Json LiveSim::run_batch(const Json& command) {
  if (!command.contains("commands") || !command["commands"].is_array())
    throw CommandError("batch needs a \"commands\" list");
  Json results = Json::array();
  // Held for the whole list, so a command from another thread cannot slip in between two entries.
  std::lock_guard lock(mu_);
  for (const auto& inner : command["commands"]) {
    // Each entry catches its own failure, which keeps results[i] the answer to commands[i].
    // Entries already carried out are not undone.
    try {
      if (!inner.is_object() || !inner.contains("action") || !inner["action"].is_string())
        throw CommandError("a batch entry needs an \"action\" text");
      const std::string action = inner["action"];
      if (action == "batch" || action.rfind("sim_", 0) == 0)
        throw CommandError(action + " cannot run inside a batch");
      results.push_back(run_command(song_, action, inner));
    } catch (const CommandError& e) {
      results.push_back(error_reply(e.what()));
    } catch (const std::exception& e) {
      results.push_back(error_reply(std::string("internal error: ") + e.what()));
    }
  }
  return Json{{"status", "ok"}, {"results", results}};
}

Json LiveSim::state() {
  std::lock_guard lock(mu_);
  return song_state(song_);
}

std::string LiveSim::picture() {
  std::lock_guard lock(mu_);
  return song_picture(song_);
}

}  // namespace orvane::sim
