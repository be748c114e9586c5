// The Afro Latin loop run as a program against the simulator: the one batch it sends, its lines,
// the set it leaves, and a kit folder with missing and odd files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/run_fixture.h"
#include "support/scripted_peer.h"

namespace orvane::builders {
namespace {

namespace fs = std::filesystem;
using test::Sim;

// One expected track. Its place in the vector decides its track index, and `name` serves twice, as
// the track's name and, with ".wav" added, as its sound file.
struct Track {
  const char* name;
  int color;
  std::vector<Json> bars;  // clip positions as they must go on the wire
};

// Builds the array from ints, so to_wire writes 3 and not 3.0. The test compares wire text, where
// that difference counts.
Json whole(std::initializer_list<int> bars) {
  Json j = Json::array();
  for (int b : bars) j.push_back(b);
  return j;
}

// Splits a JSON array into its elements. The elements keep their number type, so whole bars stay
// whole.
std::vector<Json> list(const Json& j) { return {j.begin(), j.end()}; }

// One clip per beat: a beat is a quarter of a bar, so the 32 positions run 1.0, 1.25, 1.5 up to
// 8.75. They are doubles throughout, so even the first bar goes out as 1.0.
std::vector<Json> kick_bars() {
  std::vector<Json> bars;
  for (int k = 0; k < 32; ++k) bars.push_back(1.0 + 0.25 * k);
  return bars;
}

// The batch for `tracks` placed from index `start`, files in `sounds`.
std::string expected_batch(int start, const std::vector<Track>& tracks, const fs::path& sounds) {
  // The tempo comes first, then for each track its creation, its colour and its clips. The later
  // commands name the track by index, so they must follow the create_track that brings it into
  // being.
  Json commands = Json::array({Json{{"action", "set_tempo"}, {"bpm", 125}}});
  int index = start;
  for (const Track& t : tracks) {
    commands.push_back(Json{{"action", "create_track"}, {"name", t.name}, {"type", "audio"}});
    commands.push_back(
        Json{{"action", "set_track_color"}, {"track_index", index}, {"color", t.color}});
    for (const Json& bar : t.bars) {
      commands.push_back(Json{{"action", "create_audio_clip"},
                              {"track_index", index},
                              {"file_path", (sounds / (std::string(t.name) + ".wav")).string()},
                              {"bar", bar}});
    }
    // New tracks are expected at the end of the set, one index after another. With `start` 3 the
    // first is 3 and the second 4.
    ++index;
  }
  // The result is text, so a comparison also covers the order of commands, the order of keys and
  // the form of the numbers.
  return to_wire(Json{{"action", "batch"}, {"commands", commands}});
}

TEST(AfroLatinLoopRun, ShippedKitTilesIntoEightBars) {
  Sim sim;
  const auto run = test::run_builder(sim, orvane::test::bin_dir() / "build_afro_latin_loop");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, (std::vector<std::string>{
                         "  + Kick    x32", "  + Bass    x4", "  + Perc    x4", "  + Hats    x8",
                         "  + Shaker  x8", "  + Horn    x2", "  + Vocal   x1",
                         "Afro Latin House loop built — G minor, 125 BPM, 8 bars.", "",
                         test::EN_CLOSER_LINE}));
  // The bar lists follow from the clip lengths. Bass at 1, 3, 5, 7 is a two-bar loop laid four
  // times, Horn at 1 and 5 is a four-bar one laid twice, and Vocal fills the eight bars with a
  // single clip.
  const std::vector<Track> kit = {
      {"Kick", 0xFF3355, kick_bars()},
      {"Bass", 0x6644FF, list(whole({1, 3, 5, 7}))},
      {"Perc", 0xFF8A00, list(whole({1, 3, 5, 7}))},
      {"Hats", 0xFFD500, list(whole({1, 2, 3, 4, 5, 6, 7, 8}))},
      {"Shaker", 0x33CC66, list(whole({1, 2, 3, 4, 5, 6, 7, 8}))},
      {"Horn", 0xFFAA00, list(whole({1, 5}))},
      {"Vocal", 0xFF44AA, list(whole({1}))},
  };
  const fs::path sounds = orvane::test::bin_dir() / "sounds" / "afro_latin";
  // Stops here on a wrong count, because the next lines index into the list.
  ASSERT_EQ(run.commands.size(), 2u);
  EXPECT_EQ(run.commands[0], R"({"action": "get_session_info"})");
  EXPECT_EQ(run.commands[1], expected_batch(0, kit, sounds));
  // The wire keeps the kick's fractional bars and the tiles' whole ones apart.
  EXPECT_NE(
      run.commands[1].find(R"("bar": 1.0}, {"action": "create_audio_clip", "track_index": 0)"),
      std::string::npos);
  EXPECT_NE(run.commands[1].find(R"("bar": 3}, {"action": "create_audio_clip", "track_index": 1)"),
            std::string::npos);

  // In the set: seven coloured tracks whose clips cover the eight bars with no gap.
  const Json state = sim.state();
  EXPECT_EQ(state["tempo"], 125);
  ASSERT_EQ(state["tracks"].size(), 7u);
  for (std::size_t i = 0; i < kit.size(); ++i) {
    const Json& t = state["tracks"][i];
    SCOPED_TRACE(kit[i].name);
    EXPECT_EQ(t["name"], kit[i].name);
    EXPECT_EQ(t["color"], kit[i].color);
    const Json& clips = t["arrangement_clips"];
    ASSERT_EQ(clips.size(), kit[i].bars.size());
    // The kick's clips need not fill the beat they start on, so the check for gaps does not apply
    // to them.
    if (i == 0) continue;  // the kick is a one-shot on every beat
    double covered = 0;
    for (const Json& clip : clips) {
      // `covered` counts beats while start_bar counts bars from 1, hence the division by 4. For
      // Bass, two clips of 8 beats give 16, so the third must start at 1 + 16 / 4 = bar 5.
      EXPECT_NEAR(clip["start_bar"].get<double>(), 1 + covered / 4, 1e-6);
      covered += clip["length"].get<double>();
    }
    // Eight bars of four beats. A last clip that stopped short or ran over would show here.
    EXPECT_NEAR(covered, 32.0, 1e-6);
  }
}

// Writes a mono 8-bit PCM file of `frames` frames at 1 kHz (`tag` other than 1 for a format
// the reader refuses).
void write_wav(const fs::path& path, std::uint32_t frames, std::uint16_t tag = 1) {
  // Returns the low `n` bytes of `v`, lowest byte first, as WAV fields need: le(1000, 4) gives E8
  // 03 00 00.
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // A mono 8-bit frame is one byte, so the byte rate equals the sample rate of 1000 and the block
  // size is 1.
  const std::string fmt =
      "fmt " + le(16, 4) + le(tag, 2) + le(1, 2) + le(1000, 4) + le(1000, 4) + le(1, 2) + le(8, 2);
  // 0x80 is silence in unsigned 8-bit audio. An odd number of frames gets a zero pad byte, which
  // the chunk's own length leaves out.
  const std::string data =
      "data" + le(frames, 4) + std::string(frames, '\x80') + std::string(frames % 2, '\0');
  // The RIFF length counts "WAVE" and both chunks but not its own 8-byte header. For zero frames
  // it is 4 + 24 + 8 = 36.
  orvane::test::write_file(path,
                           "RIFF" + le(4 + fmt.size() + data.size(), 4) + "WAVE" + fmt + data);
}

TEST(AfroLatinLoopRun, OwnKitFolderWithAMissingFileAndOddLengths) {
  // A copy of the program finds its sounds beside itself.
  orvane::test::TempDir dir;
  const std::string file = executable_name("build_afro_latin_loop");
  const fs::path exe = dir.path() / file;
  fs::copy_file(orvane::test::bin_dir() / file, exe);
  const fs::path sounds = dir.path() / "sounds" / "afro_latin";
  fs::create_directories(sounds);
  fs::copy_file(orvane::test::bin_dir() / "sounds" / "afro_latin" / "Kick.wav",
                sounds / "Kick.wav");
  // A bar at 125 BPM lasts 4 * 60 / 125 = 1.92 s, which is 1920 frames at 1 kHz; the frame counts
  // here are multiples of that. No Bass.wav is written, so that file is the missing one.
  write_wav(sounds / "Perc.wav", 2880);      // 1.5 bars at 125 BPM: counts as 2
  write_wav(sounds / "Hats.wav", 19200);     // 10 bars: 8
  write_wav(sounds / "Shaker.wav", 23040);   // 12 bars: 16
  write_wav(sounds / "Horn.wav", 0);         // empty: 1
  write_wav(sounds / "Vocal.wav", 7680, 3);  // 4 bars, but not PCM: 1

  // Three tracks are already there, so the first one built must get index 3.
  Sim sim({"--tracks", "Keys,Pad,Strings"});
  const auto run = test::run_builder(sim, exe, "he");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      run.out,
      (std::vector<std::string>{
          "  + Kick    x32", "  missing: " + (sounds / "Bass.wav").string(), "  + Perc    x4",
          "  + Hats    x1", "  + Shaker  x1", "  + Horn    x8", "  + Vocal   x8",
          "Afro Latin House loop built — G minor, 125 BPM, 8 bars.", "", test::HE_CLOSER_LINE}));
  const auto eight = list(whole({1, 2, 3, 4, 5, 6, 7, 8}));
  // Bass has no entry: a missing file must leave no track and no gap in the indexes, so Perc
  // follows Kick directly at index 4.
  const std::vector<Track> made = {
      {"Kick", 0xFF3355, kick_bars()},
      {"Perc", 0xFF8A00, list(whole({1, 3, 5, 7}))},
      {"Hats", 0xFFD500, list(whole({1}))},
      {"Shaker", 0x33CC66, list(whole({1}))},
      {"Horn", 0xFFAA00, eight},
      {"Vocal", 0xFF44AA, eight},
  };
  ASSERT_EQ(run.commands.size(), 2u);
  EXPECT_EQ(run.commands[1], expected_batch(3, made, sounds));
  const Json state = sim.state();
  // The three tracks from before plus the six built.
  ASSERT_EQ(state["tracks"].size(), 9u);
  EXPECT_EQ(state["tracks"][2]["name"], "Strings");
  EXPECT_EQ(state["tracks"][4]["name"], "Perc");
}

TEST(AfroLatinLoopRun, EmptyKitFolderStillEndsWithItsLines) {
  orvane::test::TempDir dir;
  const std::string file = executable_name("build_afro_latin_loop");
  const fs::path exe = dir.path() / file;
  fs::copy_file(orvane::test::bin_dir() / file, exe);
  Sim sim;
  const auto run = test::run_builder(sim, exe, "en");
  ASSERT_EQ(run.status, 0) << run.err;
  // Seven missing files, the closing summary, a blank line and the closer. The assertion also
  // guards the indexing below.
  ASSERT_EQ(run.out.size(), 10u);
  const char* files[] = {"Kick", "Bass", "Perc", "Hats", "Shaker", "Horn", "Vocal"};
  for (int i = 0; i < 7; ++i) {
    const fs::path file = dir.path() / "sounds" / "afro_latin" / (std::string(files[i]) + ".wav");
    EXPECT_EQ(run.out[i], "  missing: " + file.string());
  }
  EXPECT_EQ(run.out[7], "Afro Latin House loop built — G minor, 125 BPM, 8 bars.");
  EXPECT_EQ(run.out[9], test::EN_CLOSER_LINE);
  // With no sound at all the batch is still sent, holding just the tempo.
  EXPECT_EQ(run.commands,
            (std::vector<std::string>{
                R"({"action": "get_session_info"})",
                R"({"action": "batch", "commands": [{"action": "set_tempo", "bpm": 125}]})"}));
}

TEST(AfroLatinLoopRun, SessionReplyWithoutTrackCountStartsAtZero) {
  // One canned reply for the session query and one for the batch. Neither gives a track count.
  test::ScriptedPeer peer({R"({"status": "ok"})", R"({"status": "ok"})"});
  const auto run = test::run_program(orvane::test::bin_dir() / "build_afro_latin_loop",
                                     {{"ORVANE_BRIDGE_PORT", std::to_string(peer.port())}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = peer.commands();
  ASSERT_EQ(lines.size(), 2u);
  // 16724821 is 0xFF3355, the Kick's colour, so this is the first track's command and its index
  // must be 0.
  EXPECT_NE(lines[1].find(R"({"action": "set_track_color", "track_index": 0, "color": 16724821})"),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::builders
