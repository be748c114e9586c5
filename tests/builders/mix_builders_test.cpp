// The mix and effects builders run as programs against the simulator: the lines they print, the
// command lines the remote script receives, and the set they leave behind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "builders/display_curve.h"
#include "common/wire_json.h"
#include "live/bridge.h"
#include "support/run_fixture.h"

namespace orvane::builders {
namespace {

using namespace std::chrono_literals;
using test::bin_dir;
using test::Program;

// The whole text a builder in this group prints when it cannot connect. The last test compares it
// with the program's complete output.
const std::string WORDING =
    "Can't reach Ableton. Open Live 12 with the Orvane remote script, then run again.";

// The simulator with a set holding `tracks` (its "NAME[:midi],..." form; empty for none).
class Sim : public test::Sim {
 public:
  // Extra options pass through to the simulator after the track list, for example "--no-batch".
  explicit Sim(const std::string& tracks, std::vector<std::string> extra = {})
      : test::Sim(with_tracks(tracks, std::move(extra))) {}

  // Runs a builder program against this set; a build keeps one connection for its commands.
  test::Run run(const std::string& builder) {
    test::Run r = test::run_builder(*this, bin_dir() / builder);
    // More than one connection would mean that the program reconnected between commands. The
    // failure is recorded without ending the test.
    EXPECT_LE(r.connections, 1u) << builder;
    return r;
  }
  // Asks for the state anew on each call and returns a copy, so a track fetched before a run does
  // not show what the run changed. A name that is not found is recorded as a failure, and the
  // empty object returned makes a later at() throw.
  Json track(const std::string& name) {
    const Json s = state();
    for (const Json& t : s.at("tracks")) {
      if (t.at("name") == name) return t;
    }
    ADD_FAILURE() << "no track " << name;
    return Json::object();
  }

 private:
  // Static because it runs to build the base class's argument, before this object exists. An empty
  // `tracks` adds no option.
  static std::vector<std::string> with_tracks(const std::string& tracks,
                                              std::vector<std::string> extra) {
    if (!tracks.empty()) extra.insert(extra.begin(), {"--tracks", tracks});
    return extra;
  }
};

// Names in the order of the device chain, so comparing the result also checks the order in which
// devices were added.
std::vector<std::string> device_names(const Json& track) {
  std::vector<std::string> out;
  for (const Json& d : track.at("devices")) out.push_back(d.at("name"));
  return out;
}

// Returns a reference into `device`, which must therefore outlive it. A temporary is fine within a
// single expression; otherwise hold the track in a variable first. A missing name throws, which
// fails the test, and of two equal names the first is taken.
const Json& param(const Json& device, const std::string& name) {
  for (const Json& p : device.at("parameters")) {
    if (p.at("name") == name) return p;
  }
  throw std::runtime_error("no parameter " + name);
}

// The number a display text shows ("-10.0 dB" gives -10).
double shown(const Json& text) {
  // Text without a number is recorded as a failure and gives NaN. NaN is within no tolerance, so
  // the EXPECT_NEAR that uses it fails too.
  auto n = num(text);
  if (!n) ADD_FAILURE() << "no number in " << text.dump();
  return n.value_or(NAN);
}

// The whole sequence `times` times over; with 0 the result is empty.
std::vector<std::string> repeat(std::vector<std::string> v, int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every value a mix sends is a raw parameter value or a position, so a fraction on the wire
// ("1.0", never "1"), while indexes stay whole numbers.
void expect_values_are_fractions(const test::Run& r) {
  // Commands inside a batch are unpacked next to those sent alone, so that both kinds go through
  // the same checks.
  std::vector<Json> sent;
  for (const Json& c : r.parsed()) {
    if (c.at("action") == "batch") {
      sent.insert(sent.end(), c.at("commands").begin(), c.at("commands").end());
    } else {
      sent.push_back(c);
    }
  }
  int values = 0;
  for (const Json& c : sent) {
    if (c.contains("value")) {
      ++values;
      EXPECT_TRUE(c.at("value").is_number_float()) << to_wire(c);
    }
    for (const char* key : {"track_index", "device_index", "parameter_index"}) {
      if (c.contains(key)) {
        EXPECT_TRUE(c.at(key).is_number_integer()) << to_wire(c);
      }
    }
  }
  // Without this the check would pass on a run that sent no value at all.
  EXPECT_GT(values, 0);
}

// The three exchanges for adding a device: load it, read the track's device list to learn its
// index, then set its parameters in one batch.
const std::vector<std::string> ADD_DEVICE_AND_SET = {"load_browser_item", "get_track_devices",
                                                     "batch"};

// ---------------------------------------------------------------------------------------------
// Hip-hop mix

// A set that holds the beat's tracks out of order, with a stranger among them.
const char* const HIPHOP_SET = "Choir,Pad:midi,Bass:midi,Top Loop,Drums:midi";

TEST(HiphopMix, ReplaysTheReferenceMixOnTheFourTracksByName) {
  // Here Choir is 0, Pad 1, Bass 2, Top Loop 3 and Drums 4. A builder that went by position and
  // not by name would change the wrong tracks.
  Sim sim(HIPHOP_SET);
  test::Run r = sim.run("build_hiphop_round2");
  ASSERT_EQ(r.status, 0);
  // The balance line rounds to two decimals: 0.532 shows as 0.53, 0.445 as 0.45 and 0.537 as 0.54.
  // The wire carries the unrounded values.
  EXPECT_EQ(r.out, (std::vector<std::string>{
                       "  balance set: Drums 0.70, Bass 0.53, Top Loop 0.45, Choir 0.54",
                       "  EQ -> Drums",
                       "  EQ -> Top Loop",
                       "  EQ -> Choir",
                       "  Saturator  -> Drums",
                       "  Compressor -> Bass",
                       "  mastering  -> Master Wide & Warm.adg",
                       "",
                       "Balanced, mixed & mastered. ▶ play it 🔥",
                   }));

  // 18 exchanges: tracks, balance, three EQs, Saturator, Compressor, preset.
  EXPECT_EQ(r.actions(),
            concat({{"get_tracks", "batch"}, repeat(ADD_DEVICE_AND_SET, 5), {"insert_preset"}}));
  // The faders go in the mix's own order, Drums, Bass, Top Loop, Choir, with the index of each
  // looked up in the set.
  EXPECT_EQ(
      r.commands[1],
      R"({"action": "batch", "commands": [)"
      R"({"action": "lom_set", "path": "song.tracks[4].mixer_device.volume.value", "value": 0.7}, )"
      R"({"action": "lom_set", "path": "song.tracks[2].mixer_device.volume.value", "value": 0.532}, )"
      R"({"action": "lom_set", "path": "song.tracks[3].mixer_device.volume.value", "value": 0.445}, )"
      R"({"action": "lom_set", "path": "song.tracks[0].mixer_device.volume.value", "value": 0.537}]})");
  EXPECT_EQ(
      r.commands[2],
      R"({"action": "load_browser_item", "target_track_index": 4, "path": ["audio_effects"], "filename": "EQ Eight"})");

  expect_values_are_fractions(r);

  // The Drums EQ: bands 1 to 4, each switched on, then type, frequency and gain.
  const char* drums_bands[4][3] = {{"2.0", "0.14", "0.0"},
                                   {"3.0", "0.389", "0.0"},
                                   {"3.0", "0.681", "2.11"},
                                   {"5.0", "0.807", "0.0"}};
  // Builds the batch text from four parameters for each of four bands, 16 commands. The separator
  // is left out after the last one.
  std::string eq = R"({"action": "batch", "commands": [)";
  for (int b = 1; b <= 4; ++b) {
    const char* names[4] = {"Filter On", "Filter Type", "Frequency", "Gain"};
    const char* values[4] = {"1.0", drums_bands[b - 1][0], drums_bands[b - 1][1],
                             drums_bands[b - 1][2]};
    for (int k = 0; k < 4; ++k) {
      eq +=
          fmt::format(R"({{"action": "set_device_parameter", "track_index": 4, "device_index": 0, )"
                      R"("parameter_name": "{} {} A", "value": {}}}{})",
                      b, names[k], values[k], b == 4 && k == 3 ? "" : ", ");
    }
  }
  eq += "]}";
  // Index 4 is the first device's settings: the track query, the balance, the load and the device
  // list come before it.
  EXPECT_EQ(r.commands[4], eq);
  EXPECT_EQ(
      r.lines_of("insert_preset"),
      std::vector<std::string>{
          R"({"action": "insert_preset", "preset_path": ["audio_effects", "Audio Effect Rack", )"
          R"("Mixing & Mastering", "Master Wide & Warm.adg"], "track_name": "master"})"});

  // The set afterwards.
  const Json drums = sim.track("Drums");
  EXPECT_EQ(drums.at("volume").at("value"), 0.7);
  // The EQs are added to the tracks first, so the Saturator stands after the EQ in the chain.
  EXPECT_EQ(device_names(drums), (std::vector<std::string>{"EQ Eight", "Saturator"}));
  EXPECT_EQ(param(drums.at("devices")[0], "3 Gain A").at("value"), 2.11);
  EXPECT_EQ(param(drums.at("devices")[0], "4 Filter Type A").at("value"), 5.0);
  // These are raw values, stored as they were sent, so they can be compared exactly. Values
  // reached through a display text need a tolerance, as in the Afro Latin test.
  const std::pair<const char*, double> saturator[] = {
      {"Drive", 0.5139},      {"Type", 0.0},          {"Color On", 1.0},
      {"Color Amt Low", 0.5}, {"Color Freq", 0.5458}, {"Color Width", 0.3},
      {"Color Amt Hi", 0.5},  {"Output", 1.0},        {"Dry/Wet", 0.3413}};
  for (const auto& [name, value] : saturator) {
    EXPECT_EQ(param(drums.at("devices")[1], name).at("value"), value) << name;
  }
  const Json bass = sim.track("Bass");
  EXPECT_EQ(bass.at("volume").at("value"), 0.532);
  EXPECT_EQ(device_names(bass), std::vector<std::string>{"Compressor"});
  const std::pair<const char*, double> compressor[] = {
      {"Threshold", 0.3805}, {"Ratio", 0.75},         {"Attack", 0.3492},  {"Release", 0.157},
      {"Knee", 6.0},         {"Model", 1.0},          {"Env Mode", 1.0},   {"S/C EQ On", 1.0},
      {"S/C EQ Type", 5.0},  {"S/C EQ Freq", 0.1578}, {"S/C EQ Q", 0.4086}};
  for (const auto& [name, value] : compressor) {
    EXPECT_EQ(param(bass.at("devices")[0], name).at("value"), value) << name;
  }
  EXPECT_EQ(param(sim.track("Top Loop").at("devices")[0], "1 Frequency A").at("value"), 0.54);
  EXPECT_EQ(param(sim.track("Choir").at("devices")[0], "1 Frequency A").at("value"), 0.35);
  // The stranger keeps its fader position and gets no device.
  const Json pad = sim.track("Pad");
  EXPECT_TRUE(pad.at("devices").empty());
  EXPECT_EQ(pad.at("volume").at("value"), 0.85);
  EXPECT_EQ(device_names(sim.state().at("master_track")),
            std::vector<std::string>{"Master Wide & Warm"});
}

TEST(HiphopMix, SkipsMissingTracksWithoutALine) {
  struct Case {
    const char* tracks;
    std::vector<std::string> lines;
    std::vector<std::string> actions;
  };
  const Case cases[] = {
      {"Choir,Bass:midi",
       {"  balance set: Bass 0.53, Choir 0.54", "  EQ -> Choir", "  Compressor -> Bass",
        "  mastering  -> Master Wide & Warm.adg", "", "Balanced, mixed & mastered. ▶ play it 🔥"},
       concat({{"get_tracks", "batch"}, repeat(ADD_DEVICE_AND_SET, 2), {"insert_preset"}})},
      {"",
       {"  balance set: ", "  mastering  -> Master Wide & Warm.adg", "",
        "Balanced, mixed & mastered. ▶ play it 🔥"},
       {"get_tracks", "batch", "insert_preset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracks);
    Sim sim(c.tracks);
    test::Run r = sim.run("build_hiphop_round2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.lines);
    EXPECT_EQ(r.actions(), c.actions);
    // Exchange 1 is the balance batch, which holds one fader for each track found.
    EXPECT_EQ(r.parsed().at(1).at("commands").size(), std::string(c.tracks).empty() ? 0u : 2u);
  }
}

// ---------------------------------------------------------------------------------------------
// Afro Latin mix

const char* const AFRO_SET = "Vocal,Kick,Bass,Perc,Hats,Shaker,Horn";
// A call to this path returns the text the fader would display at a given position, so a level can
// be looked up without moving the fader.
const char* const FADER_TEXT = "song.master_track.mixer_device.volume.str_for_value";

// A target level in displayed decibels, before the final 2 dB of headroom is taken off.
struct Level {
  const char* track;
  int db;
};
// In the order the builder works through the tracks, not the order of the set. The checks on the
// fader commands below pair with it by position.
const Level LEVELS[] = {{"Kick", -10},  {"Bass", -10}, {"Perc", -13},  {"Horn", -14},
                        {"Vocal", -15}, {"Hats", -15}, {"Shaker", -16}};

// The fader curve and every device parameter are sampled in one batch each.
std::vector<std::string> comp_actions(int targets) {
  // One compressor: load it, read the device list, sample one curve for each display target, then
  // send the settings together. Four targets make 2 + 4 + 1 = 7 exchanges, three make 6.
  return concat({{"load_browser_item", "get_track_devices"},
                 std::vector<std::string>(targets, "batch"),
                 {"batch"}});
}

TEST(AfroLatinMix, BalancesInDisplayedDecibelsAndMixesAllSevenTracks) {
  Sim sim(AFRO_SET);
  test::Run r = sim.run("build_afro_latin_round2");
  ASSERT_EQ(r.status, 0);
  // The 0.850 in these lines is the fader position read from the set before anything is changed.
  EXPECT_EQ(r.out,
            (std::vector<std::string>{
                "Analyze the mix",
                "  Kick fader 0.850 → anchoring to -10 dB",
                "  Bass fader 0.850 → anchoring to -10 dB",
                "  Perc fader 0.850 → anchoring to -13 dB",
                "  Horn fader 0.850 → anchoring to -14 dB",
                "  Vocal fader 0.850 → anchoring to -15 dB",
                "  Hats fader 0.850 → anchoring to -15 dB",
                "  Shaker fader 0.850 → anchoring to -16 dB",
                "  starting playback…",
                "  balance (kick -10): Kick -10dB, Bass -10dB, Perc -13dB, Horn -14dB, "
                "Vocal -15dB, Hats -15dB, Shaker -16dB",
                "  Saturator (2 dB) -> Kick",
                "  Compressor(punch) -> Kick",
                "  Compressor(box) -> Bass",
                "  Compressor(tame) -> Horn",
                "  headroom: all channels -2 dB",
                "  mastering -> Master Dance Aggressive.adg",
                "  ⚠️  master not clean yet — check peaks stay under -6 dB",
                "",
                "Afro Latin — balanced, mixed (punch/box/tame) & mastered (Dance Aggressive). ▶",
            }));

  // 66 exchanges.
  EXPECT_EQ(r.actions(), concat({{"get_tracks", "batch"},
                                 std::vector<std::string>(7, "lom_get"),
                                 {"play"},
                                 std::vector<std::string>(7, "lom_set"),
                                 repeat(ADD_DEVICE_AND_SET, 7),
                                 ADD_DEVICE_AND_SET,
                                 {"batch", "set_device_parameter"},
                                 comp_actions(4),
                                 comp_actions(3),
                                 {"batch"},
                                 comp_actions(4),
                                 {"batch", "insert_preset"}}));
  // The sum is 2 + 7 + 1 + 7 = 17 up to the faders, 21 for the seven EQs, 5 for the Saturator, 7 +
  // 6 + 1 + 7 = 21 for the three compressors, and 2 for headroom and preset. The assertion also
  // protects the fixed indexes used below.
  ASSERT_EQ(r.commands.size(), 66u);

  expect_values_are_fractions(r);

  // The fader curve: 31 samples of the master fader's display, positions to 4 decimals.
  const Json samples = r.parsed()[1].at("commands");
  // Thirty-one samples cut the fader's travel into 30 equal steps. A step is 1/30, so the second
  // position is 0.0333 and the third 0.0667.
  ASSERT_EQ(samples.size(), 31u);
  EXPECT_EQ(
      to_wire(samples[0]),
      R"({"action": "lom_call", "path": "song.master_track.mixer_device.volume.str_for_value", "args": [0.0]})");
  EXPECT_EQ(to_wire(samples[1].at("args")), "[0.0333]");
  EXPECT_EQ(to_wire(samples[2].at("args")), "[0.0667]");
  EXPECT_EQ(to_wire(samples[30].at("args")), "[1.0]");
  // The Kick is the first to be read, and its index is 1 because the Vocal stands first in this
  // set.
  EXPECT_EQ(r.commands[2],
            R"({"action": "lom_get", "path": "song.tracks[1].mixer_device.volume.value"})");

  // Each fader first lands where the simulator's own display reads its level...
  for (std::size_t i = 0; i < 7; ++i) {
    // The seven fader commands start at index 10, after the track query, the curve batch, seven
    // reads and the play command.
    const Json set = r.parsed()[10 + i];
    SCOPED_TRACE(to_wire(set));
    EXPECT_EQ(set.at("path"), fmt::format("song.tracks[{}].mixer_device.volume.value",
                                          sim.track(LEVELS[i].track).at("index").get<int>()));
    // Asks the simulator, once the run is over, what it would display at the position that was
    // sent. This tests the builder's lookup against the real curve and not against numbers copied
    // from the builder.
    const Json text = sim.cmd(Json{{"action", "lom_call"},
                                   {"path", FADER_TEXT},
                                   {"args", Json::array({set.at("value")})}})
                          .at("result");
    // The builder knows the curve just from its samples, so it can miss the target a little; 0.3
    // dB is allowed.
    EXPECT_NEAR(shown(text), LEVELS[i].db, 0.3);
  }
  // ...and ends 2 dB lower.
  const Json state = sim.state();
  for (const Level& l : LEVELS) {
    const Json t = sim.track(l.track);
    // The headroom step lowers each fader once more, so the Kick, placed at -10 dB, must end near
    // -12.
    EXPECT_NEAR(shown(t.at("volume").at("display")), l.db - 2, 0.3) << l.track;
    // at(0) throws on an empty chain, so a track that got no device fails the test here.
    EXPECT_EQ(device_names(t).at(0), "EQ Eight") << l.track;
    const Json& eq = t.at("devices")[0];
    EXPECT_EQ(param(eq, "1 Filter On A").at("value"), 1.0);
    EXPECT_EQ(param(eq, "1 Filter Type A").at("value"), 1.0);
  }
  EXPECT_TRUE(state.at("is_playing").get<bool>());
  EXPECT_EQ(param(sim.track("Shaker").at("devices")[0], "1 Frequency A").at("value"), 0.52);

  // Kick: EQ, Saturator near +2 dB, the "punch" compressor; the display targets are met to
  // within half a sampling step.
  const Json kick = sim.track("Kick");
  EXPECT_EQ(device_names(kick), (std::vector<std::string>{"EQ Eight", "Saturator", "Compressor"}));
  const Json& sat = kick.at("devices")[1];
  // The tolerance works out as 72 / 25 / 2 = 1.44 dB, so a displayed drive from 0.56 to 3.44 dB
  // passes.
  EXPECT_NEAR(shown(param(sat, "Drive").at("display")), 2.0, 72.0 / 25 / 2);
  EXPECT_EQ(param(sat, "Dry/Wet").at("value"), 0.4);
  EXPECT_EQ(param(sat, "Color On").at("value"), 1.0);
  const Json& punch = kick.at("devices")[2];
  // Here it is 76 / 25 / 2 = 1.52 dB, so the threshold may show from -9.52 to -6.48 dB.
  EXPECT_NEAR(shown(param(punch, "Threshold").at("display")), -8.0, 76.0 / 25 / 2);
  // Times get a tolerance in proportion to the target, 30 percent: 42 to 78 ms for the attack, and
  // 140 to 260 ms for the release below.
  EXPECT_NEAR(shown(param(punch, "Attack").at("display")), 60.0, 60.0 * 0.3);
  EXPECT_NEAR(shown(param(punch, "Release").at("display")), 200.0, 200.0 * 0.3);

  // Bass: "box" sets no release but adds auto release and half dry/wet.
  const Json bass = sim.track("Bass");
  EXPECT_EQ(device_names(bass), (std::vector<std::string>{"EQ Eight", "Compressor"}));
  const Json& box = bass.at("devices")[1];
  EXPECT_NEAR(shown(param(box, "Threshold").at("display")), -24.0, 76.0 / 25 / 2);
  EXPECT_EQ(param(box, "Auto Release").at("value"), 1.0);
  EXPECT_EQ(param(box, "Dry/Wet").at("value"), 0.48);
  // The box setting has three display targets and release is not among them, so the display must
  // still read what the device showed when it was loaded.
  EXPECT_EQ(param(box, "Release").at("display"), "50.0 ms");  // as loaded
  EXPECT_EQ(device_names(sim.track("Horn")), (std::vector<std::string>{"EQ Eight", "Compressor"}));
  // The Vocal gets no compressor in this mix; its chain ends with the EQ.
  EXPECT_EQ(device_names(sim.track("Vocal")), std::vector<std::string>{"EQ Eight"});
  EXPECT_EQ(device_names(state.at("master_track")),
            std::vector<std::string>{"Master Dance Aggressive"});
}

TEST(AfroLatinMix, SkipsMissingTracksWithoutALine) {
  struct Case {
    const char* tracks;
    std::vector<std::string> lines;
    std::vector<std::string> actions;
  };
  // These closing lines do not depend on which tracks are present, so both cases share them.
  const std::vector<std::string> tail = {
      "  headroom: all channels -2 dB", "  mastering -> Master Dance Aggressive.adg",
      "  ⚠️  master not clean yet — check peaks stay under -6 dB", "",
      "Afro Latin — balanced, mixed (punch/box/tame) & mastered (Dance Aggressive). ▶"};
  const Case cases[] = {
      {"Bass,Pad:midi,Kick",
       concat({{"Analyze the mix", "  Kick fader 0.850 → anchoring to -10 dB",
                "  Bass fader 0.850 → anchoring to -10 dB", "  starting playback…",
                "  balance (kick -10): Kick -10dB, Bass -10dB", "  Saturator (2 dB) -> Kick",
                "  Compressor(punch) -> Kick", "  Compressor(box) -> Bass"},
               tail}),
       concat({{"get_tracks", "batch", "lom_get", "lom_get", "play", "lom_set", "lom_set"},
               repeat(ADD_DEVICE_AND_SET, 3),
               {"batch", "set_device_parameter"},
               comp_actions(4),
               comp_actions(3),
               {"batch", "batch", "insert_preset"}})},
      {"",
       concat({{"Analyze the mix", "  starting playback…", "  balance (kick -10): "}, tail}),
       {"get_tracks", "batch", "play", "batch", "insert_preset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracks);
    Sim sim(c.tracks);
    test::Run r = sim.run("build_afro_latin_round2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.lines);
    EXPECT_EQ(r.actions(), c.actions);
    // The headroom batch holds one fader per present track.
    const Json headroom = r.parsed().at(r.parsed().size() - 2);
    // The preset is the last command sent, so the headroom batch is the one before it.
    EXPECT_EQ(headroom.at("commands").size(), std::string(c.tracks).empty() ? 0u : 2u);
  }
}

// Both mix builders: without batches each refused batch is followed by its commands, one by one
// and in order (the curves sampled one by one), and the set ends the same.
TEST(MixBuilders, WithoutBatchesEveryCommandGoesAloneAndTheSetEndsTheSame) {
  struct Case {
    const char* builder;
    const char* set;
    std::size_t commands;  // sent without batches; 0: not counted
  };
  // The expected count starts from the 18 exchanges, refused batches included, then adds what
  // those batches held: 4 faders, 16 settings for each of 3 EQs, 9 for the Saturator and 11 for
  // the Compressor. That makes 90.
  for (const Case& c : {Case{"build_hiphop_round2", HIPHOP_SET, 18u + 4 + 3 * 16 + 9 + 11},
                        Case{"build_afro_latin_round2", AFRO_SET, 0}}) {
    SCOPED_TRACE(c.builder);
    Sim batched(c.set);
    // The same set, but this simulator refuses batches.
    Sim single(c.set, {"--no-batch"});
    test::Run a = batched.run(c.builder);
    test::Run b = single.run(c.builder);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.out, a.out);
    // The expected list comes from the batched run itself: each command as it was sent, and after
    // each batch the commands inside it. A refused batch still appears, because the builder tries
    // it first each time.
    std::vector<std::string> expected;
    for (const Json& cmd : a.parsed()) {
      expected.push_back(to_wire(cmd));
      if (cmd.at("action") == "batch") {
        for (const Json& inner : cmd.at("commands")) expected.push_back(to_wire(inner));
      }
    }
    EXPECT_EQ(b.commands, expected);
    if (c.commands) {
      EXPECT_EQ(b.commands.size(), c.commands);
    }
    // Compares the complete state, so a setting lost or applied twice in the fallback would show
    // even where the commands looked right.
    EXPECT_EQ(single.state(), batched.state());
  }
}

// An unreadable reply to the mastering preset is reported and the build goes on to its end.
TEST(MixBuilders, AnUnreadablePresetReplyIsReportedAndTheBuildEnds) {
  // `garbage_after` is the number of the command whose reply is spoiled. It has to match the
  // preset's place in a full run, so a change in the number of exchanges means changing it too.
  struct Case {
    const char* builder;
    const char* set;
    const char* garbage_after;                               // the preset's command
    std::size_t size;                                        // lines printed
    std::vector<std::pair<std::size_t, std::string>> lines;  // (index, line) in the output
  };
  // The preset is the last exchange, number 18 in one mix and 66 in the other. The braces in the
  // FAILED lines are literal text that must appear in the output, not a place to fill in.
  const Case cases[] = {
      {"build_hiphop_round2",
       HIPHOP_SET,
       "18",
       9,
       {{6, "  mastering  -> FAILED ({})"}, {8, "Balanced, mixed & mastered. ▶ play it 🔥"}}},
      {"build_afro_latin_round2",
       AFRO_SET,
       "66",
       19,
       {{15, "  mastering -> FAILED ({})"},
        {16, "  ⚠️  master not clean yet — check peaks stay under -6 dB"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.builder);
    Sim sim(c.set, {"--garbage-after", c.garbage_after});
    test::Run r = sim.run(c.builder);
    // A failed preset does not count as a failed build: the status is still 0 and the closing
    // lines are still printed.
    EXPECT_EQ(r.status, 0);
    // Stops on a wrong line count, since the loop below reads lines by index.
    ASSERT_EQ(r.out.size(), c.size);
    for (const auto& [at, line] : c.lines) EXPECT_EQ(r.out[at], line);
  }
}

// ---------------------------------------------------------------------------------------------
// Afro Latin effects

TEST(AfroLatinFx, PutsASyncedDelayLastOnTheVocal) {
  Sim sim("Kick,Vocal");
  // The vocal already carries two devices.
  for (const char* effect : {"EQ Eight", "Compressor"}) {
    sim.cmd(Json{{"action", "load_browser_item"},
                 {"target_track_index", 1},
                 {"path", Json::array({"audio_effects"})},
                 {"filename", effect}});
  }
  // The second run finds the first one's delay already there. It must add another and set that
  // one, leaving the first as it was.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    test::Run r = sim.run("build_afro_latin_round3");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, (std::vector<std::string>{"  Delay -> Vocal (synced, feedback 35%, wet 25%)",
                                               "", "Round 3 — delay on the vocal. ▶"}));
    // The loaded EQ and Compressor hold indexes 0 and 1, so the first run's delay is device 2 and
    // the second run's is 3.
    const int device = 2 + run;  // each run's delay is the newest device
    // The device index appears twice in the batch, so the format uses the numbered field {0} for
    // both places.
    EXPECT_EQ(
        r.commands,
        (std::vector<std::string>{
            R"({"action": "get_tracks"})",
            R"({"action": "load_browser_item", "target_track_index": 1, "path": ["audio_effects"], "filename": "Delay"})",
            R"({"action": "get_track_devices", "track_index": 1})",
            fmt::format(
                R"({{"action": "batch", "commands": [)"
                R"({{"action": "set_device_parameter", "track_index": 1, "device_index": {0}, "parameter_name": "Dry/Wet", "value": 0.25}}, )"
                R"({{"action": "set_device_parameter", "track_index": 1, "device_index": {0}, "parameter_name": "Feedback", "value": 0.35}}]}})",
                device),
        }));
  }
  const Json vocal = sim.track("Vocal");
  EXPECT_EQ(device_names(vocal),
            (std::vector<std::string>{"EQ Eight", "Compressor", "Delay", "Delay"}));
  for (int d : {2, 3}) {
    EXPECT_EQ(param(vocal.at("devices")[d], "Dry/Wet").at("value"), 0.25);
    EXPECT_EQ(param(vocal.at("devices")[d], "Feedback").at("value"), 0.35);
    // The output calls the delay synced, but no command sets this. It is the state the device has
    // when it is loaded.
    EXPECT_EQ(param(vocal.at("devices")[d], "L Sync").at("value"), 1.0);  // as loaded
  }
  EXPECT_TRUE(sim.track("Kick").at("devices").empty());
}

TEST(AfroLatinFx, WithoutAVocalSaysSoAndLoadsNothing) {
  Sim sim("Kick,vocal");  // names match exactly
  test::Run r = sim.run("build_afro_latin_round3");
  EXPECT_EQ(r.status, 0);
  // A lone "vocal" in lower case does not count as the track. The program says so, ends with
  // status 0 and sends nothing after the track query.
  EXPECT_EQ(r.out, std::vector<std::string>{"  no Vocal track"});
  EXPECT_EQ(r.actions(), std::vector<std::string>{"get_tracks"});
}

TEST(AfroLatinFx, WithoutBatchesTheTwoSettingsGoAlone) {
  Sim sim("Vocal", {"--no-batch"});
  test::Run r = sim.run("build_afro_latin_round3");
  EXPECT_EQ(r.status, 0);
  // The batch is tried first and refused, then its two settings follow one by one, in the order
  // they had inside it.
  EXPECT_EQ(r.actions(),
            (std::vector<std::string>{"get_tracks", "load_browser_item", "get_track_devices",
                                      "batch", "set_device_parameter", "set_device_parameter"}));
  const Json vocal = sim.track("Vocal");
  const Json& delay = vocal.at("devices").at(0);
  EXPECT_EQ(param(delay, "Dry/Wet").at("value"), 0.25);
  EXPECT_EQ(param(delay, "Feedback").at("value"), 0.35);
}

// ---------------------------------------------------------------------------------------------

// The demo in order: each later step finds what the first stage made.
TEST(MixBuilders, FollowTheFirstStage) {
  {
    // Each block has its own simulator, so the two demos do not share a set.
    Sim sim("");
    ASSERT_EQ(sim.run("build_hiphop_beat").status, 0);
    test::Run mix = sim.run("build_hiphop_round2");
    EXPECT_EQ(mix.status, 0);
    ASSERT_FALSE(mix.out.empty());
    // The same line as for the hand-made set with its tracks out of order. The beat builds exactly
    // the four tracks this mix looks for by name.
    EXPECT_EQ(mix.out[0], "  balance set: Drums 0.70, Bass 0.53, Top Loop 0.45, Choir 0.54");
    EXPECT_EQ(mix.commands.size(), 18u);
    const Json drums = sim.track("Drums");
    const auto names = device_names(drums);
    // Makes sure that there are two devices to take from the end, since the iterator arithmetic
    // below needs them.
    ASSERT_GE(names.size(), 2u);
    // Just the last two are compared, because the beat has already put a drum kit on this track
    // and the mix adds its effects after it.
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"EQ Eight", "Saturator"}));
  }
  {
    Sim sim("");
    ASSERT_EQ(sim.run("build_afro_latin_loop").status, 0);
    test::Run mix = sim.run("build_afro_latin_round2");
    EXPECT_EQ(mix.status, 0);
    EXPECT_EQ(mix.commands.size(), 66u);
    for (const Level& l : LEVELS) {
      EXPECT_NEAR(shown(sim.track(l.track).at("volume").at("display")), l.db - 2, 0.3) << l.track;
    }
    // The third step runs on the mixed set, so its delay has to come after the EQ the mix put on
    // the Vocal.
    test::Run fx = sim.run("build_afro_latin_round3");
    EXPECT_EQ(fx.status, 0);
    EXPECT_EQ(fx.out, (std::vector<std::string>{"  Delay -> Vocal (synced, feedback 35%, wet 25%)",
                                                "", "Round 3 — delay on the vocal. ▶"}));
    EXPECT_EQ(device_names(sim.track("Vocal")).back(), "Delay");
  }
}

TEST(MixBuilders, WithoutLiveEachProgramPrintsOnlyItsMessage) {
  // The programs are pointed at a port with no simulator behind it, so the connection itself
  // fails.
  const int port = test::free_port();  // nothing listens there
  for (const char* builder :
       {"build_hiphop_round2", "build_afro_latin_round2", "build_afro_latin_round3"}) {
    SCOPED_TRACE(builder);
    ChildProcess::Options o;
    o.env = {{"ORVANE_BRIDGE_PORT", std::to_string(port)}};
    // Started directly and not through run_builder, which needs a simulator to run against.
    Program p(bin_dir() / builder, o);
    // The program has to give up by itself within 30 seconds and report the failure as status 1.
    EXPECT_EQ(p.wait_exit(30s), 1);
    // The complete output must be this one line. The Afro Latin mix normally opens with "Analyze
    // the mix", so this also shows that nothing is printed before the connection stands.
    EXPECT_EQ(p.lines(), std::vector<std::string>{WORDING});
  }
}

}  // namespace
}  // namespace orvane::builders
