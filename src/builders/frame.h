// What the five builders share: narration in the chosen language, the closing line, finding
// tracks by name, loading an audio effect, setting a device's parameters, the device steps of a
// mix, and the program entry.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builders/sink.h"
#include "common/language.h"
#include "live/bridge.h"

namespace orvane::builders {

// How long a build waits for Live: to connect, to write a command, for each reply.
inline constexpr std::chrono::milliseconds BUILD_LIMIT = std::chrono::seconds(20);

extern const std::string CLOSER_EN;
extern const std::string CLOSER_HE;

// CLOSER_HE when `language` lower-cased starts with "he", else CLOSER_EN.
const std::string& closer(std::string_view language = "en");

// One narrated step: the Hebrew line for exactly "he", the English one for exactly "en", both
// (Hebrew first) otherwise; each after two spaces.
void say(Sink& out, std::string_view he, std::string_view en);

// Writes `line` followed by a line break.
void line(Sink& out, std::string_view text);

// Track name to index from "get_tracks"; the last of equal names wins. Throws when an entry
// lacks "name" or "index".
std::map<std::string, int> track_index_by_name(live::Bridge& bridge);

// Loads an audio effect at the end of a track's chain; returns its index, -1 for an empty list.
int add_device(live::Bridge& bridge, int track_index, std::string_view device_name);

using Params = std::vector<std::pair<std::string, Json>>;
// One batch of "set_device_parameter" by name, in the order of `params`.
void set_params(live::Bridge& bridge, int track_index, int device_index, const Params& params);

// One step of a mix: the track by name, the audio effect loaded at the end of its chain, the
// effect's parameters by name, and the line said once it is set (none when empty).
struct DeviceStep {
  std::string track;
  std::string device;
  Params params;
  std::string said;
};

struct PlacedDevice {
  int track;
  int device;
};

// Loads the step's effect on its track and sets its parameters, without a word; nothing when
// `tracks` has no such track.
std::optional<PlacedDevice> place_device(live::Bridge& bridge,
                                         const std::map<std::string, int>& tracks,
                                         const DeviceStep& step);

// Places each step's device in order and says its line; a missing track skips its step silently.
void apply_steps(live::Bridge& bridge, Sink& out, const std::map<std::string, int>& tracks,
                 const std::vector<DeviceStep>& steps);

// The two standalone messages.
extern const char* const FIRST_WORDING;
extern const char* const SECOND_WORDING;

// Runs `build` with standard output as its sink: 0 on success; on a std::system_error the
// wording on stdout and 1; on any other failure its description on stderr and 1.
int standalone_main(void (*build)(Sink&), const char* wording);

}  // namespace orvane::builders
