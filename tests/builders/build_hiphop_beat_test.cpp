// The hip-hop beat run as a program against the simulator: the exact command lines, the
// narration in each language, and the set it leaves.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "common/paths.h"
#include "support/run_fixture.h"

namespace orvane::builders {
namespace {

using test::Sim;

std::filesystem::path program() { return orvane::test::bin_dir() / "build_hiphop_beat"; }

// A note as the remote script must receive it: start and duration always with a fraction.
Json note(int pitch, double start, double duration, int velocity) {
  // The double parameters turn a whole beat such as 4 into 4.0 on the wire, while pitch and
  // velocity stay ints.
  return Json{
      {"pitch", pitch}, {"start_time", start}, {"duration", duration}, {"velocity", velocity}};
}

// Lays out 16 hits a bar over 4 bars, 64 notes in all, the count the parameterized test looks for
// in the Drums clip.
Json expected_drums() {
  struct Hit {
    int pitch;
    double beat, duration;
    int velocity;
  };
  // One bar of the pattern, in order; bars 3 and 4 move the 44/45 pair an eighth earlier.
  const std::vector<Hit> first_half = {
      {36, 0.0, 0.5, 112},  {42, 0.0, 0.25, 80},  {42, 0.5, 0.25, 64}, {38, 1.0, 0.5, 108},
      {39, 1.0, 0.25, 120}, {42, 1.0, 0.25, 80},  {42, 1.5, 0.25, 64}, {44, 1.75, 0.25, 100},
      {42, 2.0, 0.25, 80},  {45, 2.0, 0.25, 100}, {36, 2.5, 0.5, 100}, {42, 2.5, 0.25, 64},
      {38, 3.0, 0.5, 108},  {39, 3.0, 0.25, 120}, {42, 3.0, 0.25, 80}, {42, 3.5, 0.25, 64}};
  std::vector<Hit> second_half = first_half;
  // Slots 6 to 9 are rewritten so that the hits stay sorted by start. The 44 moves from beat 1.75
  // to 1.5 and the 45 from 2.0 to 1.75, which puts the 45 ahead of the 42 on beat 2.0; in the
  // first half it comes after.
  second_half[6] = {42, 1.5, 0.25, 64};
  second_half[7] = {44, 1.5, 0.25, 100};
  second_half[8] = {45, 1.75, 0.25, 100};
  second_half[9] = {42, 2.0, 0.25, 80};
  Json notes = Json::array();
  for (int bar = 0; bar < 4; ++bar) {
    for (const Hit& h : bar < 2 ? first_half : second_half) {
      // Shifts the hit to its bar, four beats apart. The 38 on beat 1.0 lands on 9.0 in the third
      // bar.
      notes.push_back(note(h.pitch, bar * 4 + h.beat, h.duration, h.velocity));
    }
  }
  return notes;
}

Json expected_bass() {
  // Thirteen notes. The last ends at 15.5 + 0.25 = 15.75, inside the 16-beat clip they are added
  // to.
  return Json::array({note(33, 0.0, 1.25, 110), note(33, 2.5, 1.5, 120), note(29, 4.0, 1.5, 110),
                      note(29, 6.5, 0.5, 120), note(29, 7.5, 0.5, 120), note(36, 8.0, 1.75, 110),
                      note(36, 10.5, 0.25, 120), note(36, 11.25, 0.25, 120),
                      note(39, 11.5, 0.25, 120), note(38, 12.0, 2.0, 110),
                      note(39, 14.5, 0.25, 120), note(39, 15.25, 0.25, 120),
                      note(39, 15.5, 0.25, 120)});
}

// The seven commands that make one MIDI part, in an order they depend on. The clip must exist in
// slot 0 before notes can go in, and it must be filled before it is copied to bar 1 of the
// arrangement. Deleting the slot clip comes last, since the copy is taken from it. A length of 16
// beats is 4 bars.
std::vector<Json> midi_part(int track, const char* name, Json path, const char* preset, int color,
                            Json notes) {
  return {
      Json{{"action", "create_track"}, {"name", name}, {"type", "midi"}},
      Json{{"action", "set_track_color"}, {"track_index", track}, {"color", color}},
      Json{{"action", "load_browser_item"},
           {"target_track_index", track},
           {"path", path},
           {"filename", preset}},
      Json{{"action", "create_clip"}, {"track_index", track}, {"slot_index", 0}, {"length", 16}},
      Json{{"action", "add_notes_to_clip"},
           {"track_index", track},
           {"slot_index", 0},
           {"notes", notes}},
      Json{{"action", "duplicate_clip_to_arrangement"},
           {"track_index", track},
           {"slot_index", 0},
           {"destination_bar", 1}},
      Json{{"action", "delete_clip"}, {"track_index", track}, {"slot_index", 0}},
  };
}

// The twelve exchanges, as wire text, for a set that had `base` tracks.
std::vector<std::string> expected_commands(int base) {
  // The tempo and both MIDI parts travel together in one batch of 1 + 7 + 7 = 15 commands.
  Json batch = Json::array({Json{{"action", "set_tempo"}, {"bpm", 88}}});
  for (const Json& c : midi_part(base, "Drums", Json::array({"drums"}), "808 Core Kit.adg",
                                 16724821, expected_drums())) {
    batch.push_back(c);
  }
  for (const Json& c : midi_part(base + 1, "Bass", Json::array({"sounds", "Bass"}),
                                 "808 Drifter.adg", 6702335, expected_bass())) {
    batch.push_back(c);
  }
  // Each file path as the wire writes it (a Windows path's backslashes escaped).
  const auto sound = [](const char* file) {
    // to_wire on a JSON string gives the text with its quotes, so the places in the formats below
    // that take a path have no quotes of their own.
    return to_wire(Json(path_utf8(orvane::test::bin_dir() / "sounds" / "hiphop" / file)));
  };
  // The batch has already added Drums at `base` and Bass at `base` + 1, so the audio tracks take
  // the next two places.
  const int choir = base + 2, top = base + 3;
  // From the third exchange on, commands go out one at a time, not in a batch. Strings passed to
  // fmt::format double their braces to get a literal one; the plain ones do not. The -5 semitones
  // take the Choir from D down to A, as the narration says.
  return {
      R"({"action": "get_session_info"})",
      to_wire(Json{{"action", "batch"}, {"commands", batch}}),
      fmt::format(R"({{"action": "lom_set", "path": "song.tracks[{}].devices[0].chains[0].)"
                  R"(devices[0].parameters[3].value", "value": 42.0}})",
                  base),
      R"({"action": "create_track", "name": "Choir", "type": "audio"})",
      fmt::format(R"({{"action": "set_track_color", "track_index": {}, "color": 3388927}})", choir),
      fmt::format(R"({{"action": "create_audio_clip", "track_index": {}, "file_path": {}, )"
                  R"("bar": 1}})",
                  choir, sound("Choir_Dm.wav")),
      fmt::format(R"({{"action": "set_clip_pitch", "track_index": {}, "beats": 0.0, )"
                  R"("semitones": -5}})",
                  choir),
      R"({"action": "create_track", "name": "Top Loop", "type": "audio"})",
      fmt::format(R"({{"action": "set_track_color", "track_index": {}, "color": 16747008}})", top),
      fmt::format(R"({{"action": "create_audio_clip", "track_index": {}, "file_path": {}, )"
                  R"("bar": 1}})",
                  top, sound("TopLoop.wav")),
      R"({"action": "show_view", "which": "arrangement"})",
      R"({"action": "set_loop", "looping": true})",
  };
}

// The language decides two things by two different tests. The narration compares the whole value:
// unset prints each line in both languages, "en" and "he" print one. The closer looks at the start
// of the value. So "he-IL" gets both narration languages, 16 lines in all, and ends with the
// Hebrew closer.
std::vector<std::string> expected_out(const std::optional<std::string>& lang) {
  const std::vector<std::pair<std::string, std::string>> narration = {
      {"מכניס את ה-Choir...", "Dropping the Choir in..."},
      {"רגע - הסולם המקורי של ה-Choir הוא Dm, והבס שכתבתי ב-Am.",
       "Hold on - the Choir is originally in Dm, but the bass I wrote is in Am."},
      {"מוריד אותו ב-5 חצאי טון שישב לנו בסולם...", "Dropping it 5 semitones so it sits in key..."},
      {"הנה - ה-Choir עכשיו ב-Am, בול בסולם. ✅", "There - the Choir is now in Am, right in key. ✅"},
  };
  std::vector<std::string> out = {"  + Drums  (808 Core Kit.adg)", "  + Bass   (808 Drifter.adg)",
                                  "Drums + Bass laid down — A minor, 88 BPM, 4 bars."};
  for (const auto& [he, en] : narration) {
    // An unset `lang` compares unequal to any string, so both conditions hold and the pair comes
    // out Hebrew first.
    if (lang != "en") out.push_back("  " + he);
    if (lang != "he") out.push_back("  " + en);
  }
  // The value is tested for presence before it is read. rfind with position 0 can match just at
  // the start, which makes it a prefix test.
  const bool hebrew_closer = lang && lang->rfind("he", 0) == 0;
  out.insert(out.end(), {"  + Top Loop", "",
                         "Hip Hop beat built — Am, 88 BPM, 4-bar loop "
                         "(Arrangement).",
                         "", hebrew_closer ? test::HE_CLOSER_LINE : test::EN_CLOSER_LINE});
  return out;
}

// One run of the parameterized test. `base` must equal the number of names in `tracks`, because
// the expected indexes are computed from it: "Keys,Pad,Strings" goes with 3.
struct Case {
  std::optional<std::string> lang;
  std::string tracks;  // the set's tracks before the build
  int base;
};

// GoogleTest picks this up by its name and argument types, and uses it to describe the parameter
// when a case fails.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "ORVANE_LANG=" << c.lang.value_or("(unset)") << ", " << c.base << " tracks before";
}

class HiphopBeatRun : public testing::TestWithParam<Case> {};

TEST_P(HiphopBeatRun, SendsTheBeatNarratesAndLeavesFourTracks) {
  const Case& c = GetParam();
  // An empty list must leave the option out altogether, not pass it with an empty value.
  Sim sim(c.tracks.empty() ? std::vector<std::string>{}
                           : std::vector<std::string>{"--tracks", c.tracks});
  const auto run = test::run_builder(sim, program(), c.lang);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected_out(c.lang));
  EXPECT_EQ(run.commands, expected_commands(c.base));

  const Json state = sim.state();
  EXPECT_EQ(state["tempo"], 88);
  EXPECT_EQ(state["view"], "arrangement");
  EXPECT_EQ(state["loop"], true);
  const Json& tracks = state["tracks"];
  ASSERT_EQ(tracks.size(), std::size_t(c.base + 4));
  // Tracks that were there before must not receive any of the clips.
  for (int i = 0; i < c.base; ++i) EXPECT_TRUE(tracks[i]["arrangement_clips"].empty());
  // What each new track should look like, in the order it is created. A null `file` marks a MIDI
  // part, and `pitch` is read just for audio.
  struct Made {
    const char* name;
    const char* type;
    int color;
    const char* file;  // audio clip's file, or nothing for a MIDI part
    int pitch;
  };
  const Made made[] = {{"Drums", "midi", 0xFF3355, nullptr, 0},
                       {"Bass", "midi", 0x6644FF, nullptr, 0},
                       {"Choir", "audio", 0x33B5FF, "Choir_Dm.wav", -5},
                       {"Top Loop", "audio", 0xFF8A00, "TopLoop.wav", 0}};
  for (int i = 0; i < 4; ++i) {
    const Json& t = tracks[c.base + i];
    SCOPED_TRACE(made[i].name);
    EXPECT_EQ(t["name"], made[i].name);
    EXPECT_EQ(t["type"], made[i].type);
    EXPECT_EQ(t["color"], made[i].color);
    EXPECT_TRUE(t["clip_slots"].empty());  // the MIDI clips live only in the arrangement
    ASSERT_EQ(t["arrangement_clips"].size(), 1u);
    const Json& clip = t["arrangement_clips"][0];
    EXPECT_EQ(clip["start_bar"], 1.0);
    if (made[i].file) {
      // Just the file name is compared here; the full path is already covered by the expected
      // commands.
      EXPECT_EQ(std::filesystem::path(clip["file_path"].get<std::string>()).filename(),
                made[i].file);
      EXPECT_EQ(clip["pitch"], made[i].pitch);
      // An audio clip's length comes from its sample, so it gets a small tolerance. The MIDI clips
      // are created with a length of exactly 16.
      EXPECT_NEAR(clip["length"].get<double>(), 16.0, 0.01);  // the samples fill the 4 bars
    } else {
      EXPECT_EQ(clip["length"], 16.0);
      EXPECT_EQ(clip["notes"].size(), i == 0 ? 64u : 13u);
    }
  }
  // The same place the lom_set exchange addresses, reached through the state: first device, first
  // chain, its first device, fourth parameter.
  const Json kick_drive = tracks[c.base]["devices"][0]["chains"][0]["devices"][0]["parameters"][3];
  EXPECT_EQ(kick_drive["value"], 42.0);
}

INSTANTIATE_TEST_SUITE_P(Languages, HiphopBeatRun,
                         testing::Values(Case{std::nullopt, "", 0}, Case{"en", "", 0},
                                         Case{"he", "Keys,Pad,Strings", 3}, Case{"he-IL", "", 0}),
                         [](const auto& info) {
                           // GoogleTest allows no hyphen in a test name, so "he-IL" becomes
                           // "heIL", and a missing language needs a word of its own.
                           const auto& lang = info.param.lang;
                           return lang ? (*lang == "he-IL" ? std::string("heIL") : *lang)
                                       : std::string("unset");
                         });

TEST(HiphopBeatRun, ConnectionLostAfterTheSessionQuery) {
  // The simulator hangs up when the batch arrives: the two part lines are already out (they are
  // written before the batch is sent), then the standalone message.
  Sim sim({"--close-after", "2"});
  const auto run = test::run_builder(sim, program(), "en");
  // The failure shows as exit status 1 and a message on standard output; standard error stays
  // empty.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, (std::vector<std::string>{
                         "  + Drums  (808 Core Kit.adg)", "  + Bass   (808 Drifter.adg)",
                         "Can't reach Ableton. Open Ableton Live 12 with the Orvane remote "
                         "script enabled, then run again."}));
}

}  // namespace
}  // namespace orvane::builders
