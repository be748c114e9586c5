/*
 * Exercises the simulator through JSON commands and checks the replies, the state left behind, the
 * text picture and the display texts. A test typically creates a track, sends further commands and
 * reads the outcome from the replies or from state(). Tracks and devices are addressed by index,
 * so the order in which a test creates them decides what its later lines refer to. The display
 * tests also call the fader law directly.
 */
#include "live_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "display.h"
#include "support/harness.h"

// Absolute paths of files that need not exist: on Windows an absolute path has a drive.
#ifdef _WIN32
#define DRIVE "C:"
#else
#define DRIVE ""
#endif

namespace orvane::sim {
namespace {

using P = Json::json_pointer;

// A mono 16-bit PCM WAV of `frames` frames at `rate`, with an odd-sized chunk before the data.
void write_wav(const std::filesystem::path& path, uint32_t frames, uint32_t rate) {
  std::string b;
  // Least significant byte first, as WAV requires: 44100 is 0xAC44 and goes out as 44 AC 00 00.
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
  };
  const auto u16 = [&](uint16_t v) {
    b.push_back(char(v));
    b.push_back(char(v >> 8));
  };
  b += "RIFF";
  u32(0);
  b += "WAVEfmt ";
  u32(16);
  // PCM, one channel, the rate, bytes per second, bytes per frame and bits per sample. One channel
  // of two bytes makes a frame 2 bytes and a second rate * 2; the six fields fill the 16 bytes
  // announced above.
  u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  b += "junk";
  // The size counts the three bytes of content but not the pad byte that brings the chunk to an
  // even length. A reader that steps on by 3 alone lands on the pad byte and misses "data".
  u32(3);
  b += "abc";
  b.push_back('\0');  // pad byte
  b += "data";
  u32(frames * 2);
  b += std::string(frames * 2, '\0');
  test::write_file(path, b);
}

std::vector<Json> run_all(LiveSim& sim, const std::vector<std::string>& lines) {
  std::vector<Json> replies;
  for (const auto& l : lines) replies.push_back(sim.handle_line(l));
  return replies;
}

const char* MIDI_TRACK = R"({"action": "create_track", "name": "Drums", "type": "midi"})";
const char* AUDIO_TRACK = R"({"action": "create_track", "name": "Choir", "type": "audio"})";

// Each case runs on a simulator of its own and is judged by the state its lines leave. In 4/4, bar
// b starts at beat (b - 1) * 4: bar 2 is beat 4, bar 2.5 is beat 6 and bar 1.25 is beat 1. So a
// one-bar clip at bar 1 ends up 1 beat long when the next one starts at bar 1.25.
TEST(LiveSim, CommandsAndTheStateTheyLeave) {
  test::TempDir dir;
  const auto wav = (dir.path() / "Loop.wav").string();
  // This makes 4 beats, one bar, at the default tempo of 120, and 2 * 88 / 60, about 2.93 beats,
  // once the tempo is 88. In the clear_arrangement case the clips thus cover beats 0 to 4, 6 to 10
  // and 12 to 16; clearing from bar 3, beat 8, shortens the second to 2 beats and removes the
  // third.
  write_wav(wav, 88200, 44100);  // 2 seconds
  // The path goes through to_wire so that it arrives quoted and escaped; the backslashes of a
  // Windows path would break the JSON. `bar` is pasted in as it stands and becomes a number.
  const auto clip_at = [&](const std::string& bar) {
    return R"({"action": "create_audio_clip", "track_index": 0, "file_path": )" +
           to_wire(Json(wav)) + R"(, "bar": )" + bar + "}";
  };
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    // JSON pointers into the state, with the value wanted there. A null stands for a path that
    // must not exist, as with the third clip after clearing. A value written as 4.0 is compared
    // with a tolerance, one written as 4 with plain equality.
    std::vector<std::pair<const char*, Json>> expect;
  } cases[] = {
      {"track, colour, tempo",
       {MIDI_TRACK, R"({"action": "set_track_color", "track_index": 0, "color": 16724821})",
        R"({"action": "set_tempo", "bpm": 88})"},
       {{"/tracks/0/name", "Drums"},
        {"/tracks/0/type", "midi"},
        {"/tracks/0/color", 16724821},
        {"/tempo", 88.0},
        {"/signature_num", 4},
        {"/tracks/0/volume/display", "0.0 dB"}}},
      {"MIDI clip built in a slot, copied to bar 2, slot cleared",
       {MIDI_TRACK, R"({"action": "create_clip", "track_index": 0, "slot_index": 0, "length": 16})",
        R"({"action": "add_notes_to_clip", "track_index": 0, "slot_index": 0, "notes": [{"pitch": 36, "start_time": 0.0, "duration": 0.5, "velocity": 112}, {"pitch": 42, "start_time": 2.5, "duration": 0.25, "velocity": 64}]})",
        R"({"action": "duplicate_clip_to_arrangement", "track_index": 0, "slot_index": 0, "destination_bar": 2})",
        R"({"action": "delete_clip", "track_index": 0, "slot_index": 0})"},
       {{"/tracks/0/clip_slots", Json::array()},
        {"/tracks/0/arrangement_clips/0/start_time", 4.0},
        {"/tracks/0/arrangement_clips/0/start_bar", 2.0},
        {"/tracks/0/arrangement_clips/0/length", 16.0},
        {"/tracks/0/arrangement_clips/0/notes/1",
         Json::parse(R"({"pitch": 42, "start_time": 2.5, "duration": 0.25, "velocity": 64})")}}},
      {"audio clip: length from the WAV at the current tempo, then transposed",
       {R"({"action": "set_tempo", "bpm": 88})", AUDIO_TRACK, clip_at("3"),
        R"({"action": "set_clip_pitch", "track_index": 0, "beats": 8.0, "semitones": -5})"},
       {{"/tracks/0/arrangement_clips/0/start_time", 8.0},
        {"/tracks/0/arrangement_clips/0/length", 2.0 * 88 / 60},
        {"/tracks/0/arrangement_clips/0/file_path", wav},
        {"/tracks/0/arrangement_clips/0/name", "Loop"},
        {"/tracks/0/arrangement_clips/0/pitch", -5}}},
      {"unreadable file lasts one bar; a later clip cuts the earlier one back",
       {AUDIO_TRACK,
        R"({"action": "create_audio_clip", "track_index": 0, "file_path": ")" DRIVE
        R"(/no/such.wav", "bar": 1.0})",
        R"({"action": "create_audio_clip", "track_index": 0, "file_path": ")" DRIVE
        R"(/no/other.wav", "bar": 1.25})"},
       {{"/tracks/0/arrangement_clips/0/length", 1.0},
        {"/tracks/0/arrangement_clips/1/start_time", 1.0},
        {"/tracks/0/arrangement_clips/1/length", 4.0},
        {"/tracks/0/arrangement_clips/1/file_path", DRIVE "/no/other.wav"}}},
      {"clear_arrangement empties from the bar on and cuts a clip crossing it",
       {AUDIO_TRACK, clip_at("1"), clip_at("2.5"), clip_at("4"),
        R"({"action": "clear_arrangement", "track_indexes": [0], "from_bar": 3})"},
       {{"/tracks/0/arrangement_clips/1/start_time", 6.0},
        {"/tracks/0/arrangement_clips/1/length", 2.0},
        {"/tracks/0/arrangement_clips/2", nullptr}}},
      {"devices, parameters by name and index, faders, master preset",
       {AUDIO_TRACK,
        R"({"action": "load_browser_item", "target_track_index": 0, "path": ["audio_effects"], "filename": "Compressor"})",
        R"({"action": "set_device_parameter", "track_index": 0, "device_index": 0, "parameter_name": "Knee", "value": 6.0})",
        R"({"action": "set_device_parameter", "track_index": 0, "device_index": 0, "parameter_index": 2, "value": 0.5})",
        R"({"action": "lom_set", "path": "song.tracks[0].mixer_device.volume.value", "value": 0.6})",
        R"({"action": "insert_preset", "preset_path": ["audio_effects", "Audio Effect Rack", "Mixing & Mastering", "Master Wide & Warm.adg"], "track_name": "master"})"},
       {{"/tracks/0/devices/0/name", "Compressor"},
        {"/tracks/0/devices/0/parameters/11/name", "Knee"},
        {"/tracks/0/devices/0/parameters/11/value", 6.0},
        {"/tracks/0/devices/0/parameters/2/display", "1.96 : 1"},
        {"/tracks/0/volume", Json::parse(R"({"value": 0.6, "display": "-10.0 dB"})")},
        {"/master_track/devices/0/name", "Master Wide & Warm"}}},
      {"drum rack: the kick's parameter 3 through the object model",
       {MIDI_TRACK,
        R"({"action": "load_browser_item", "target_track_index": 0, "path": ["drums"], "filename": "808 Core Kit.adg"})",
        R"({"action": "lom_set", "path": "song.tracks[0].devices[0].chains[0].devices[0].parameters[3].value", "value": 42.0})"},
       {{"/tracks/0/devices/0/chains/0/devices/0/parameters/3/value", 42.0},
        {"/tracks/0/devices/0/chains/0/devices/0/parameters/3/display", "42.00 %"}}},
      {"transport and view",
       {R"({"action": "show_view", "which": "arrangement"})",
        R"({"action": "set_loop", "looping": true})", R"({"action": "play"})"},
       {{"/view", "arrangement"}, {"/loop", true}, {"/is_playing", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveSim sim({});
    for (const auto& reply : run_all(sim, c.lines)) EXPECT_EQ(reply["status"], "ok") << reply;
    const Json state = sim.state();
    for (const auto& [pointer, value] : c.expect) {
      const P p(pointer);
      if (value.is_null()) {
        EXPECT_FALSE(state.contains(p)) << pointer;
      } else {
        // The lookups below need the path to exist, as a const Json cannot add what is missing. A
        // failure here ends the whole test, so later cases do not run.
        ASSERT_TRUE(state.contains(p)) << pointer;
        if (value.is_number_float())
          EXPECT_NEAR(state[p].get<double>(), value.get<double>(), 1e-9) << pointer;
        else
          EXPECT_EQ(state[p], value) << pointer;
      }
    }
  }
}

TEST(LiveSim, RepliesCallersReadFrom) {
  LiveSim sim({});
  // Track 0 is MIDI and stays without clips; track 1 is audio with one clip at bar 2. The two
  // reads of arrangement_clips[0] below rely on this: one finds a file path, the other must be
  // refused.
  run_all(sim, {MIDI_TRACK, AUDIO_TRACK,
                R"({"action": "create_audio_clip", "track_index": 1, "file_path": ")" DRIVE
                R"(/a/Horn.wav", "bar": 2})"});
  const auto r = run_all(
      sim, {R"({"action": "get_session_info"})", R"({"action": "get_tracks"})",
            R"({"action": "get_track_info", "track_index": 1})",
            R"({"action": "get_arrangement_clips", "track_indexes": [1]})",
            R"({"action": "lom_get", "path": "song.tracks[1].arrangement_clips[0].file_path"})",
            R"({"action": "lom_get", "path": "song.tracks[0].arrangement_clips[0].file_path"})",
            R"({"action": "lom_get", "path": "song.tracks[1].mixer_device.volume.value"})"});
  EXPECT_EQ(r[0]["track_count"], 2);
  EXPECT_EQ(r[0]["signature_num"], 4);
  EXPECT_EQ(r[1]["tracks"][1],
            Json::parse(R"({"index": 1, "name": "Choir", "type": "audio", "color": 0})"));
  EXPECT_EQ(r[2]["track"]["name"], "Choir");
  EXPECT_EQ(r[3]["clips"][0]["length"], 4.0);
  EXPECT_EQ(r[3]["clips"][0]["start_bar"], 2.0);
  EXPECT_EQ(r[4], Json::parse(R"({"status": "ok", "value": ")" DRIVE R"(/a/Horn.wav"})"));
  EXPECT_EQ(r[5]["status"], "error");  // no arrangement clip
  EXPECT_EQ(r[6], Json::parse(R"({"status": "ok", "value": 0.85})"));
}

TEST(LiveSim, RefusalsAreErrorRepliesAndChangeNothing) {
  // The second text of a pair is a fragment looked for anywhere in the error, so the wording
  // around it may change.
  const std::pair<const char*, const char*> cases[] = {
      {"", "unreadable command line"},
      {"{\"action\": ", "unreadable command line"},
      {"[1, 2]", "JSON object"},
      {R"({"bpm": 88})", "no \"action\""},
      {R"({"action": "fly"})", "unknown action: fly"},
      {R"({"action": "get_track_info"})", "missing argument \"track_index\""},
      {R"({"action": "get_track_info", "track_index": 7})", "out of range"},
      {R"({"action": "get_track_info", "track_index": "0"})", "whole number"},
      {R"({"action": "set_tempo", "bpm": 5})", "tempo"},
      {R"({"action": "load_browser_item", "target_track_index": 0, "path": ["audio_effects"], "filename": "Reverb"})",
       "browser item not found: Reverb"},
      {R"({"action": "load_browser_item", "target_track_index": 0, "path": ["drums"], "filename": "808 Core Kit.adg"})",
       "needs a MIDI track"},
      {R"({"action": "insert_preset", "preset_path": ["Nope.adg"], "track_name": "master"})",
       "preset not found"},
      {R"({"action": "insert_preset", "preset_path": [], "track_name": "master"})", "empty"},
      {R"({"action": "set_device_parameter", "track_index": 0, "device_index": 0, "parameter_name": "Drive", "value": 1})",
       "device index 0 out of range"},
      {R"({"action": "create_clip", "track_index": 0, "slot_index": 0, "length": 4})",
       "MIDI track"},
      {R"({"action": "create_audio_clip", "track_index": 0, "file_path": "rel.wav", "bar": 1})",
       "absolute"},
      {R"({"action": "clear_arrangement", "track_indexes": [0, 9], "from_bar": 1})",
       "out of range"},
      {R"({"action": "lom_get", "path": "song.tracks[0].arrangement_clips[0].file_path"})",
       "does not exist"},
      {R"({"action": "lom_get", "path": "song..tracks"})", "bad object path"},
      {R"({"action": "lom_get", "path": "song.tracks.name"})", "name one element"},
      {R"({"action": "lom_set", "path": "song.tracks[0].mixer_device.volume.value", "value": 1.5})",
       "between"},
      {R"({"action": "lom_call", "path": "song.tracks[0].mixer_device.volume.str_for_value", "args": []})",
       "one number"},
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line);
    LiveSim sim({});
    // Audio track 0 has to exist so that a line is refused for the reason under test and not for a
    // missing track: create_clip and the drum kit need a MIDI track and get an audio one. The clip
    // is added and cleared again, leaving the empty timeline on which arrangement_clips[0] does
    // not exist.
    sim.handle_line(AUDIO_TRACK);
    sim.handle_line(R"({"action": "create_audio_clip", "track_index": 0, "file_path": ")" DRIVE
                    R"(/x.wav", "bar": 2})");
    sim.handle_line(R"({"action": "clear_arrangement", "track_indexes": [0], "from_bar": 1})");
    const Json before = sim.state();
    const Json reply = sim.handle_line(line);
    EXPECT_EQ(reply["status"], "error");
    EXPECT_NE(reply["error"].get<std::string>().find(error), std::string::npos) << reply;
    EXPECT_EQ(sim.state(), before);
  }
}

TEST(LiveSim, BatchRunsInOrderAndReportsEachResult) {
  LiveSim sim({});
  // Counting from 0, entry 2 fails and entry 3 still runs and sees the colour entry 1 set on the
  // track entry 0 made. So the entries run in order against one set, and an error does not stop
  // the list.
  const Json reply = sim.handle_line(
      R"({"action": "batch", "commands": [{"action": "create_track", "name": "Kick", "type": "audio"}, {"action": "set_track_color", "track_index": 0, "color": 255}, {"action": "nope"}, {"action": "get_tracks"}]})");
  ASSERT_EQ(reply["status"], "ok");
  ASSERT_EQ(reply["results"].size(), 4u);
  EXPECT_EQ(reply["results"][0], Json::parse(R"({"status": "ok", "index": 0})"));
  EXPECT_EQ(reply["results"][2]["status"], "error");
  EXPECT_EQ(reply["results"][3]["tracks"][0]["color"], 255);

  // With batching off the list is refused as a whole; is_playing shows that the inner play was not
  // carried out.
  LiveSim no_batch({.batch = false});
  const Json refused =
      no_batch.handle_line(R"({"action": "batch", "commands": [{"action": "play"}]})");
  EXPECT_EQ(refused["status"], "error");
  EXPECT_EQ(no_batch.state()["is_playing"], false);
}

TEST(LiveSim, HostileInputNeverThrows) {
  LiveSim sim({});
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Besides the deep lists, where recursion per level could exhaust the stack: a byte that is not
  // UTF-8, control bytes whose length must be given because the first is zero, numbers too large
  // for a double or a 64-bit integer, and a batch within a batch.
  const std::string lines[] = {
      deep,
      R"({"action": "lom_set", "path": "song.tempo", "value": )" + deep + "}",
      R"({"action": "lom_call", "path": "song.tracks[0].mixer_device.volume.str_for_value", "args": )" +
          deep + "}",
      std::string("{\"action\": \"get_tracks\xff\"}"),
      std::string("\0\0\x01", 3),
      R"({"action": "set_tempo", "bpm": 1e999})",
      R"({"action": "get_track_info", "track_index": 99999999999999999999})",
      R"({"action": "lom_get", "path": "song.tracks[99999999999].name"})",
      R"({"action": "batch", "commands": [{"action": "batch", "commands": []}, 3]})",
  };
  for (const auto& l : lines) {
    const Json reply = sim.handle_line(l);
    // The status is not checked, as the last line is a batch that succeeds itself and reports its
    // bad entries in its results. Writing the reply out is tested too, because quoting a byte that
    // is not UTF-8 can make a JSON writer throw.
    EXPECT_TRUE(reply.is_object());
    EXPECT_NO_THROW(to_wire(reply));
  }
  EXPECT_EQ(sim.handle_line(R"({"action": "get_session_info"})")["status"], "ok");
}

// The names and indexes the builders address must exist on the devices they load.
TEST(LiveSim, BrowserDevicesCarryTheParametersBuildersUse) {
  std::vector<std::string> eq;
  for (int b = 1; b <= 8; ++b)
    for (const char* f : {"%d Filter On A", "%d Filter Type A", "%d Frequency A", "%d Gain A"}) {
      std::string name = f;
      // Puts the band number in place of the two characters "%d": with b = 3, "%d Gain A" becomes
      // "3 Gain A". Eight bands of four names make 32.
      name.replace(0, 2, std::to_string(b));
      eq.push_back(name);
    }
  // The devices are loaded in this order, so entry d is compared with device d, and further down
  // name_at(1, ...) means Saturator and name_at(2, ...) Compressor.
  const std::vector<std::pair<std::string, std::vector<std::string>>> by_name = {
      {"EQ Eight", eq},
      {"Saturator",
       {"Drive", "Type", "Color On", "Color Amt Low", "Color Freq", "Color Width", "Color Amt Hi",
        "Output", "Dry/Wet"}},
      {"Compressor",
       {"Threshold", "Ratio", "Attack", "Release", "Knee", "Model", "Env Mode", "S/C EQ On",
        "S/C EQ Type", "S/C EQ Freq", "S/C EQ Q", "Auto Release", "Dry/Wet"}},
      {"Delay", {"Dry/Wet", "Feedback"}},
  };
  LiveSim sim({});
  sim.handle_line(AUDIO_TRACK);
  for (const auto& [device, names] : by_name) {
    sim.handle_line(
        R"({"action": "load_browser_item", "target_track_index": 0, "path": ["audio_effects"], "filename": ")" +
        device + "\"}");
  }
  const Json devices = sim.state()["tracks"][0]["devices"];
  // The replies to the load lines are not looked at, so a device that failed to load shows up
  // here, before the indexes below go wrong.
  ASSERT_EQ(devices.size(), by_name.size());
  for (std::size_t d = 0; d < by_name.size(); ++d) {
    std::set<std::string> present;
    for (const auto& p : devices[d]["parameters"]) present.insert(p["name"]);
    for (const auto& n : by_name[d].second)
      EXPECT_TRUE(present.count(n)) << by_name[d].first << ": " << n;
  }
  const auto name_at = [&](int d, int i) { return devices[d]["parameters"][i]["name"]; };
  EXPECT_EQ(name_at(1, 1), "Drive");
  EXPECT_EQ(name_at(2, 1), "Threshold");
  EXPECT_EQ(name_at(2, 2), "Ratio");
  EXPECT_EQ(name_at(2, 4), "Attack");
  EXPECT_EQ(name_at(2, 5), "Release");
}

TEST(Display, FaderLaw) {
  const Param fader = Param("Track Volume", 0, 1, 0.85, Display::Fader);
  EXPECT_EQ(display_text(fader, 0.0), "-inf dB");
  EXPECT_EQ(display_text(fader, 0.85), "0.0 dB");
  EXPECT_EQ(display_text(fader, 1.0), "6.0 dB");
  double last = fader_db(0.001);
  for (int i = 2; i <= 1000; ++i) {
    const double db = fader_db(i / 1000.0);
    EXPECT_GT(db, last) << i;
    // The limit of 1 dB per step applies from 0.02 up, as the curve falls towards "-inf dB" near
    // 0. Higher on, the expected texts give 40 dB per unit, -10 dB at 0.6, 0 dB at 0.85 and 6 dB
    // at 1.0, which is 0.04 dB a step.
    if (i >= 20) {
      EXPECT_LT(db - last, 1.0) << i;
    }
    last = db;
  }
  // The two points are 2e-9 apart, so even a slope of 100 dB per unit explains only 2e-7 dB of
  // difference; more than 1e-6 means a jump.
  EXPECT_NEAR(fader_db(0.4 + 1e-9), fader_db(0.4 - 1e-9), 1e-6);  // where the two laws meet
}

// Texts as callers read them: a number first, then the unit.
TEST(Display, DeviceTextsCarryLivesUnits) {
  LiveSim sim({});
  sim.handle_line(AUDIO_TRACK);
  for (const char* d : {"Compressor", "Saturator"})
    sim.handle_line(
        std::string(
            R"({"action": "load_browser_item", "target_track_index": 0, "path": ["audio_effects"], "filename": ")") +
        d + "\"}");
  const struct {
    int device, parameter;
    double value;
    // A regular expression that must match the whole text. The Compressor's range ends are spelled
    // out, while its values in between fix only the form: sign, decimals and unit.
    const char* pattern;
  } cases[] = {
      {0, 1, 0.0, "-70.0 dB"}, {0, 1, 1.0, "6.0 dB"},  {0, 1, 0.5, R"(-\d+\.\d dB)"},
      {0, 2, 0.0, "1.00 : 1"}, {0, 2, 1.0, "inf : 1"}, {0, 2, 0.52, R"(\d\.\d\d : 1)"},
      {0, 4, 0.0, "0.01 ms"},  {0, 4, 1.0, "1000 ms"}, {0, 4, 0.76, R"(\d+\.\d ms)"},
      {0, 5, 0.0, "1.0 ms"},   {0, 5, 1.0, "3000 ms"}, {1, 1, 0.5, "0.0 dB"},
      {1, 1, 0.0, "-36.0 dB"},
  };
  for (const auto& c : cases) {
    const std::string path = "song.tracks[0].devices[" + std::to_string(c.device) +
                             "].parameters[" + std::to_string(c.parameter) + "].str_for_value";
    const Json reply =
        sim.handle(Json{{"action", "lom_call"}, {"path", path}, {"args", Json::array({c.value})}});
    ASSERT_EQ(reply["status"], "ok") << reply;
    EXPECT_TRUE(std::regex_match(reply["result"].get<std::string>(), std::regex(c.pattern)))
        << path << " at " << c.value << ": " << reply["result"];
  }
}

// Sampling the master fader's texts and interpolating lands on the level the texts promise.
TEST(Display, SampledFaderCurveConverges) {
  LiveSim sim({});
  sim.handle_line(AUDIO_TRACK);
  Json batch = {{"action", "batch"}, {"commands", Json::array()}};
  std::vector<double> xs;
  for (int i = 0; i < 31; ++i) {
    // Rounded to four decimals, so step 1 is 0.0333. The rounded value is both sent and kept, so
    // the curve's positions match what was asked.
    xs.push_back(std::round(i / 30.0 * 1e4) / 1e4);
    batch["commands"].push_back({{"action", "lom_call"},
                                 {"path", "song.master_track.mixer_device.volume.str_for_value"},
                                 {"args", Json::array({xs.back()})}});
  }
  const Json results = sim.handle(batch)["results"];
  std::vector<std::pair<double, double>> curve;
  for (std::size_t i = 0; i < results.size(); ++i) {
    std::smatch m;
    const std::string text = results[i]["result"];
    if (std::regex_search(text, m, std::regex(R"(-?\d+(?:\.\d+)?)")))
      curve.emplace_back(xs[i], std::stod(m.str()));
  }
  ASSERT_EQ(curve.size(), 30u);  // position 0 reads "-inf dB"
  for (const double target : {-10.0, -13.0, -16.0, -2.0, -30.0}) {
    // Starts at 1 so that a lower neighbour exists. The search ends because the last sample, at
    // position 1, reads 6.0 dB, above the highest target of -2.
    std::size_t hi = 1;
    while (curve[hi].second < target) ++hi;
    const auto [x0, d0] = curve[hi - 1];
    const auto [x1, d1] = curve[hi];
    // Linear interpolation between the two samples. For -10 the sample at 0.6 reads -10.0 itself,
    // so the fraction is 1 and x comes out as 0.6.
    const double x = x0 + (target - d0) / (d1 - d0) * (x1 - x0);
    // The curve was read from the master's fader but the level is set on track 0, so both have to
    // follow the same law.
    sim.handle(Json{
        {"action", "lom_set"}, {"path", "song.tracks[0].mixer_device.volume.value"}, {"value", x}});
    const double shown =
        std::stod(sim.state()["tracks"][0]["volume"]["display"].get<std::string>());
    // Texts have one decimal, so the samples and the shown text can each be off by 0.05 dB; the
    // other 0.05 leaves room for the curve's bend between samples.
    EXPECT_NEAR(shown, target, 0.15) << target;
  }
}

TEST(LiveSim, PictureShowsTracksDevicesAndBars) {
  LiveSim sim({});
  // With no WAV at that path a clip lasts 4 beats. Bar 3.5 is beat 10, so the third clip cuts the
  // second, which starts at beat 8, down to 2 beats.
  run_all(
      sim,
      {AUDIO_TRACK,
       R"({"action": "load_browser_item", "target_track_index": 0, "path": ["audio_effects"], "filename": "Delay"})",
       R"({"action": "create_audio_clip", "track_index": 0, "file_path": ")" DRIVE
       R"(/s/Choir.wav", "bar": 1})",
       R"({"action": "create_audio_clip", "track_index": 0, "file_path": ")" DRIVE
       R"(/s/Choir.wav", "bar": 3})",
       R"({"action": "create_audio_clip", "track_index": 0, "file_path": ")" DRIVE
       R"(/s/Choir.wav", "bar": 3.5})"});
  const std::string text = sim.picture();
  EXPECT_NE(text.find("Choir"), std::string::npos) << text;
  EXPECT_NE(text.find("Delay"), std::string::npos) << text;
  EXPECT_NE(text.find("|1.2=|"), std::string::npos) << text;  // bar 3 holds two clip starts
}

}  // namespace
}  // namespace orvane::sim
