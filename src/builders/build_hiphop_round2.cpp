/*
 * Sends a fixed mix to the running Live set over one bridge connection. Track names are looked up
 * once, then the faders go out as one batch, the devices are loaded step by step, and the rack
 * goes on the master last. The tables hold the settings, and the functions below them turn these
 * into commands and narration.
 */
#include "builders/build_hiphop_round2.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <string>
#include <vector>

#include "builders/frame.h"
#include "builders/mastering.h"
#include "live/bridge.h"

namespace orvane::builders::hiphop_round2 {
namespace {

// Every value is a raw parameter value taken one-to-one from the reference set.
struct Fader {
  const char* track;
  double value;
};
const Fader BALANCE[] = {
    {"Drums", 0.7},
    {"Bass", 0.532},
    {"Top Loop", 0.445},
    {"Choir", 0.537},
};

struct Band {
  double type;
  double frequency;
  double gain;
};
struct TrackEq {
  const char* track;
  Band bands[4];
};
const TrackEq EQ[] = {
    {"Drums", {{2.0, 0.14, 0.0}, {3.0, 0.389, 0.0}, {3.0, 0.681, 2.11}, {5.0, 0.807, 0.0}}},
    {"Top Loop", {{1.0, 0.54, 0.0}, {3.0, 0.389, 0.0}, {3.0, 0.598, 0.0}, {5.0, 0.807, 0.0}}},
    {"Choir", {{1.0, 0.35, 0.0}, {3.0, 0.389, 0.0}, {3.0, 0.598, 0.0}, {5.0, 0.807, 0.0}}},
};

const Params SATURATOR = {
    {"Drive", 0.5139},      {"Type", 0.0},          {"Color On", 1.0},
    {"Color Amt Low", 0.5}, {"Color Freq", 0.5458}, {"Color Width", 0.3},
    {"Color Amt Hi", 0.5},  {"Output", 1.0},        {"Dry/Wet", 0.3413},
};

const Params COMPRESSOR = {
    {"Threshold", 0.3805}, {"Ratio", 0.75},         {"Attack", 0.3492},   {"Release", 0.157},
    {"Knee", 6.0},         {"Model", 1.0},          {"Env Mode", 1.0},    {"S/C EQ On", 1.0},
    {"S/C EQ Type", 5.0},  {"S/C EQ Freq", 0.1578}, {"S/C EQ Q", 0.4086},
};

const char* const MASTER_RACK = "Master Wide & Warm.adg";

Params eq_params(const TrackEq& eq) {
  Params params;
  for (int b = 1; b <= 4; ++b) {
    // Parameter names count filters from 1 and the array from 0, so for Drums b = 3 reads bands[2]
    // and gives "3 Gain A" the value 2.11.
    const Band& band = eq.bands[b - 1];
    params.emplace_back(fmt::format("{} Filter On A", b), 1.0);
    params.emplace_back(fmt::format("{} Filter Type A", b), band.type);
    params.emplace_back(fmt::format("{} Frequency A", b), band.frequency);
    params.emplace_back(fmt::format("{} Gain A", b), band.gain);
  }
  return params;
}

// A step line whose arrow stands in one column, after 13 characters.
std::string arrow_text(std::string_view label, std::string_view what) {
  // The width is a minimum that includes the indent: "  Saturator" has 11 characters and gets two
  // spaces, while a label of more than 11 letters would push its arrow to the right.
  return fmt::format("{:<13}-> {}", fmt::format("  {}", label), what);
}

// An EQ on each of its tracks, then the drums' saturator and the bass's compressor.
std::vector<DeviceStep> device_steps() {
  std::vector<DeviceStep> steps;
  for (const TrackEq& eq : EQ) {
    steps.push_back({eq.track, "EQ Eight", eq_params(eq), fmt::format("  EQ -> {}", eq.track)});
  }
  // Devices are appended in step order, so on Drums the saturator must come after the EQ loop to
  // process the equalized signal.
  steps.push_back({"Drums", "Saturator", SATURATOR, arrow_text("Saturator", "Drums")});
  steps.push_back({"Bass", "Compressor", COMPRESSOR, arrow_text("Compressor", "Bass")});
  return steps;
}

}  // namespace

void build(Sink& out) {
  live::Bridge bridge(BUILD_LIMIT);
  bridge.open();
  const std::map<std::string, int> tracks = track_index_by_name(bridge);

  Json faders = Json::array();
  std::vector<std::string> balanced;
  for (const Fader& f : BALANCE) {
    auto it = tracks.find(f.track);
    // A missing track is left out of both the batch and the printed summary.
    if (it == tracks.end()) continue;
    faders.push_back(
        Json{{"action", "lom_set"},
             {"path", fmt::format("song.tracks[{}].mixer_device.volume.value", it->second)},
             {"value", f.value}});
    // Two decimals are for reading only; Bass is sent as 0.532 and shown as 0.53.
    balanced.push_back(fmt::format("{} {:.2f}", f.track, f.value));
  }
  bridge.batch(faders);
  line(out, fmt::format("  balance set: {}", fmt::join(balanced, ", ")));

  apply_steps(bridge, out, tracks, device_steps());
  // A rejected rack yields a FAILED text here, not an exception, so the build still closes the
  // bridge and writes its last lines.
  line(out, arrow_text("mastering", insert_master_rack(bridge, MASTER_RACK)));

  bridge.close();
  line(out, "");
  line(out, "Balanced, mixed & mastered. ▶ play it 🔥");
}

}  // namespace orvane::builders::hiphop_round2
