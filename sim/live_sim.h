// The stand-in for Live and its remote script: one command line in, one reply object out,
// carried out against a Song. Thread-safe: every line runs under one lock, so a batch runs in a
// single pass as it does on Live's main thread.
#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/wire_json.h"
#include "live_set.h"

namespace orvane::sim {

// A command Live refuses; it becomes {"status": "error", "error": what()}.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LiveSim {
 public:
  struct Options {
    bool batch = true;  // false: "batch" is answered as an unknown action
    // Called with the picture each time a "sim_picture" command asks for it.
    std::function<void(const std::string&)> on_picture;
  };

  explicit LiveSim(Options options, Song song = make_song());

  // One received line (without its line feed): the reply. Never throws.
  Json handle_line(std::string_view line);
  // One parsed command: the reply. Never throws.
  Json handle(const Json& command);

  // The whole set as JSON, and as text for a person.
  Json state();
  std::string picture();

 private:
  Json dispatch(const Json& command);
  Json run_batch(const Json& command);

  Options options_;
  std::mutex mu_;
  Song song_;
};

// Builds the reply to one command against `song` (commands.cpp); throws CommandError.
Json run_command(Song& song, const std::string& action, const Json& command);

// sim_state and sim_picture (state.cpp).
Json song_state(const Song& song);
std::string song_picture(const Song& song);

// The object-model commands (lom.cpp); throw CommandError.
Json lom_get(Song& song, const std::string& path);
void lom_set(Song& song, const std::string& path, const Json& value);
Json lom_call(Song& song, const std::string& path, const Json& args);

// Parameter values: range-checked setting shared by set_device_parameter and lom_set.
void set_param_value(Param& param, const Json& value);

}  // namespace orvane::sim
