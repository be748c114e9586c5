#include "builders/build_afro_latin_round2.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <string_view>

#include "builders/frame.h"
#include "builders/mastering.h"
#include "live/replies.h"

namespace orvane::builders::afro_latin_round2 {
namespace {

// Fader targets in dB, the kick anchored at -10. This order is the order of every pass.
struct Level {
  const char* track;
  int db;
};
const Level LEVELS_DB[] = {
    {"Kick", -10},  {"Bass", -10}, {"Perc", -13},   {"Horn", -14},
    {"Vocal", -15}, {"Hats", -15}, {"Shaker", -16},
};

// The high-pass frequency, as the raw value of the EQ's "1 Frequency A".
struct Lowcut {
  const char* track;
  double frequency;
};
const Lowcut LOWCUT[] = {
    {"Kick", 0.08}, {"Bass", 0.12}, {"Perc", 0.32},   {"Horn", 0.28},
    {"Vocal", 0.3}, {"Hats", 0.45}, {"Shaker", 0.52},
};

// The kick's saturator; its drive is then set in displayed dB.
const DeviceStep KICK_SATURATOR = {
    "Kick", "Saturator", {{"Color On", 1.0}, {"Output", 1.0}, {"Dry/Wet", 0.4}}, ""};
const double SATURATOR_DRIVE_DB = 2.0;
const int SATURATOR_DRIVE_INDEX = 1;

const Recipe COMP[] = {
    {"punch", {{1, -8.0}, {2, 2.0}, {4, 60.0}, {5, 200.0}}},
    {"box", {{1, -24.0}, {2, 2.5}, {4, 10.0}}},
    {"tame", {{1, -18.0}, {2, 3.5}, {4, 0.1}, {5, 150.0}}},
};
// The bass compressor also releases automatically and runs half parallel.
const Params BASS_COMP_EXTRA = {{"Auto Release", 1.0}, {"Dry/Wet", 0.48}};
struct CompFor {
  const char* track;
  const Recipe& recipe;
  const Params* extra;  // set by name after the recipe, when present
};
const CompFor COMP_FOR[] = {
    {"Kick", COMP[0], nullptr},
    {"Bass", COMP[1], &BASS_COMP_EXTRA},
    {"Horn", COMP[2], nullptr},
};

const char* const MASTER_RACK = "Master Dance Aggressive.adg";
const char* const FADER_CURVE_PATH = "song.master_track.mixer_device.volume.str_for_value";
const int FADER_CURVE_POINTS = 31;

std::string fader_path(int track) {
  return fmt::format("song.tracks[{}].mixer_device.volume.value", track);
}

std::string parameter_curve_path(int track, int device, int parameter) {
  return fmt::format("song.tracks[{}].devices[{}].parameters[{}].str_for_value", track, device,
                     parameter);
}

// The arguments of "set_device_parameter" by index.
Json by_index(int track, int device, int parameter, double value) {
  return Json{{"track_index", track},
              {"device_index", device},
              {"parameter_index", parameter},
              {"value", value}};
}

Json command(std::string_view action, const Json& args) {
  Json c = Json{{"action", action}};
  for (const auto& [key, value] : args.items()) c[key] = value;
  return c;
}

// A high-pass EQ on each track, silently.
std::vector<DeviceStep> lowcut_steps() {
  std::vector<DeviceStep> steps;
  for (const Lowcut& cut : LOWCUT) {
    steps.push_back(
        {cut.track,
         "EQ Eight",
         {{"1 Filter On A", 1.0}, {"1 Filter Type A", 1.0}, {"1 Frequency A", cut.frequency}},
         ""});
  }
  return steps;
}

}  // namespace

Curve curve(live::Bridge& bridge, const std::string& path, int n) {
  const std::vector<double> positions = curve_positions(n);
  Json calls = Json::array();
  for (double p : positions) {
    calls.push_back(Json{{"action", "lom_call"}, {"path", path}, {"args", Json::array({p})}});
  }
  return curve_points(positions, bridge.batch(calls));
}

int apply_comp(live::Bridge& bridge, int track_index, const Recipe& recipe) {
  const int device = add_device(bridge, track_index, "Compressor");
  Json settings = Json::array();
  for (const auto& [parameter, target] : recipe.targets) {
    Curve c = curve(bridge, parameter_curve_path(track_index, device, parameter));
    if (auto position = value_for(c, target)) {
      settings.push_back(
          command("set_device_parameter", by_index(track_index, device, parameter, *position)));
    }
  }
  bridge.batch(settings);
  return device;
}

void build(Sink& out) {
  live::Bridge bridge(BUILD_LIMIT);
  bridge.open();
  const std::map<std::string, int> tracks = track_index_by_name(bridge);
  std::vector<std::pair<const Level*, int>> present;  // in LEVELS_DB order, with the index
  for (const Level& l : LEVELS_DB) {
    if (auto it = tracks.find(l.track); it != tracks.end()) present.emplace_back(&l, it->second);
  }
  const Curve fader = curve(bridge, FADER_CURVE_PATH, FADER_CURVE_POINTS);

  line(out, "Analyze the mix");
  for (const auto& [level, index] : present) {
    const Json reply = bridge.send("lom_get", Json{{"path", fader_path(index)}});
    line(out, fmt::format("  {} fader {:.3f} → anchoring to {} dB", level->track,
                          live::number_or(reply, "value", 0.0), level->db));
  }
  line(out, "  starting playback…");
  bridge.send("play");

  std::vector<std::string> balanced;
  for (const auto& [level, index] : present) {
    bridge.send("lom_set",
                Json{{"path", fader_path(index)}, {"value", db_to_value(fader, level->db)}});
    balanced.push_back(fmt::format("{} {}dB", level->track, level->db));
  }
  line(out, fmt::format("  balance (kick -10): {}", fmt::join(balanced, ", ")));

  apply_steps(bridge, out, tracks, lowcut_steps());

  if (const auto kick = place_device(bridge, tracks, KICK_SATURATOR)) {
    Curve drive =
        curve(bridge, parameter_curve_path(kick->track, kick->device, SATURATOR_DRIVE_INDEX));
    if (auto position = value_for(drive, SATURATOR_DRIVE_DB)) {
      bridge.send("set_device_parameter",
                  by_index(kick->track, kick->device, SATURATOR_DRIVE_INDEX, *position));
    }
    line(out, fmt::format("  Saturator ({:g} dB) -> Kick", SATURATOR_DRIVE_DB));
  }

  for (const CompFor& c : COMP_FOR) {
    auto it = tracks.find(c.track);
    if (it == tracks.end()) continue;
    const int device = apply_comp(bridge, it->second, c.recipe);
    if (c.extra) set_params(bridge, it->second, device, *c.extra);
    line(out, fmt::format("  Compressor({}) -> {}", c.recipe.name, c.track));
  }

  Json headroom = Json::array();
  for (const auto& [level, index] : present) {
    headroom.push_back(Json{{"action", "lom_set"},
                            {"path", fader_path(index)},
                            {"value", db_to_value(fader, level->db - 2.0)}});
  }
  bridge.batch(headroom);
  line(out, "  headroom: all channels -2 dB");

  line(out, fmt::format("  mastering -> {}", insert_master_rack(bridge, MASTER_RACK)));
  line(out, "  ⚠️  master not clean yet — check peaks stay under -6 dB");

  bridge.close();
  line(out, "");
  line(out, "Afro Latin — balanced, mixed (punch/box/tame) & mastered (Dance Aggressive). ▶");
}

}  // namespace orvane::builders::afro_latin_round2
