/*
 * Checks how a JSON plan becomes an arrangement in Live, from reading single numbers up to whole
 * runs. The helper arrange() hands a plan to build_arrangement over a fake chat connection and
 * returns the messages sent there. The other end is either Sim, which carries commands out and can
 * be asked for its state, or ScriptedPeer, which answers with the replies a test gives it.
 * Messages and commands are compared as exact wire text, in order: the session is read first,
 * loops are read before their tracks are cleared, then come the clips, the effects, and the
 * closing show_view and set_loop.
 */
#include "services/arrangement.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "common/paths.h"
#include "services/fx_store.h"
#include "support/base64_encode.h"
#include "support/fake_connection.h"
#include "support/scripted_peer.h"
#include "support/sim.h"
#include "support/wav_file.h"

namespace orvane::chat {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test::ScriptedPeer;
using orvane::test::Sim;

// Runs an arrangement; the chat messages it sent, in order.
std::vector<std::string> arrange(const Json& plan, int port, std::chrono::milliseconds limit = 5s) {
  test::FakeConnection conn;
  // The limit is a parameter because the runs differ widely: the tests near the command bound send
  // about 5000 commands and allow 10 seconds, while the failure test waits only 300 ms for a peer
  // that stays silent.
  build_arrangement(plan, conn, {port, limit});
  return test::text_payloads(conn.written);
}

// Goes through to_wire, as the commands below do, so the expected text gets its spacing and
// escaping from the same function and the ellipsis and middle dot can be written plainly in the
// tests.
std::string progress(const std::string& line) {
  return to_wire(Json{{"type", "progress"}, {"line", line}});
}
const std::string LAYING = progress("laying out the structure\u2026");
const std::string INJECTING = progress("injecting effects\u2026");
const std::string DONE = R"({"type": "done"})";
// SHOW and LOOP end every successful run, in this order, even when the plan places nothing. A
// failed plan must not reach them.
const std::string SHOW = R"({"action": "show_view", "which": "arrangement"})";
const std::string LOOP = R"({"action": "set_loop", "looping": true})";
const std::string SESSION = R"({"action": "get_session_info"})";

std::string cmd(Json command) { return to_wire(command); }
// The bar counts from 1, as everywhere in the plan and the commands; only set_clip_pitch finds its
// clip by beats, which count from 0.
std::string audio_clip(int track, const fs::path& file, std::int64_t bar) {
  return cmd({{"action", "create_audio_clip"},
              {"track_index", track},
              {"file_path", file.string()},
              {"bar", bar}});
}
// One command clears all the listed tracks from the first bar on, so a run adds one clear to its
// command count however many loop tracks it has.
std::string clear(std::vector<int> tracks) {
  return cmd({{"action", "clear_arrangement"}, {"track_indexes", tracks}, {"from_bar", 1}});
}
std::string track_info(int track) {
  return cmd({{"action", "get_track_info"}, {"track_index", track}});
}

// Where each track's arrangement clips start, as the simulator holds them afterwards.
std::vector<std::vector<double>> clip_starts(const Json& state) {
  // One row per track, in track order. A track without clips still gives an empty row, so a row's
  // position is its track index.
  std::vector<std::vector<double>> out;
  for (const Json& t : state["tracks"]) {
    out.emplace_back();
    for (const Json& c : t["arrangement_clips"]) out.back().push_back(c["start_bar"]);
  }
  return out;
}

// Fractions are cut toward zero, not rounded down: -7.9 gives -7 and -0.5 gives 0. Text is read as
// decimal with an optional sign, so "007" is 7.
TEST(WholeNumber, NumbersAndDecimalStrings) {
  const struct {
    Json value;
    std::int64_t n;
  } cases[] = {
      {8, 8}, {7.9, 7}, {-7.9, -7}, {-0.5, 0}, {"12", 12}, {"-3", -3}, {"+4", 4}, {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_number(c.value, "bars"), c.n) << to_wire(c.value);
}

// A fraction passes as a number but not as text: 7.9 is cut to 7, while "1.5" is refused, as is
// text with a leading space. 1e30 and the twenty-digit string do not fit in 64 bits and must fail
// rather than wrap.
TEST(WholeNumber, OtherKindsFailNamingTheField) {
  for (const Json& v :
       {Json("1.5"), Json(""), Json(" 4"), Json("four"), Json(true), Json(nullptr),
        Json::array({4}), Json::object(), Json(1e30), Json("99999999999999999999")}) {
    try {
      // The name passed in must come back in the exception text, since that is how a user learns
      // which entry of the plan to mend.
      whole_number(v, "section 2 bars");
      ADD_FAILURE() << to_wire(v) << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("section 2 bars"), std::string::npos) << e.what();
    }
  }
}

TEST(LoopBars, RoundsHalvesToEvenAndAtLeastOne) {
  const struct {
    double beats, per_bar;
    std::int64_t bars;
  } cases[] = {
      {16, 4, 4}, {10, 4, 2}, {6, 4, 2}, {1, 4, 1}, {12, 3, 4},   {14, 4, 4},
      {18, 4, 4}, {22, 4, 6}, {2, 4, 1}, {0, 4, 1}, {15.9, 4, 4}, {7, 3, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loop_bars(c.beats, c.per_bar), c.bars) << c.beats << "/" << c.per_bar;
  }
}

// A missing "bars" counts as 8 and 2.5 is cut to 2. Each start is the one before plus that
// section's length, from bar 1: 1, 1+4 = 5, 5+8 = 13, 13+16 = 29.
TEST(ReadPlan, SectionsStartAfterOneAnother) {
  const Plan plan = read_plan(Json::parse(
      R"({"sections": [{"bars": 4}, {}, {"bars": "16"}, {"bars": 2.5}],
          "instruments": [{"track_index": 0, "section_index": 1}, {"track_index": 2}, {}],
          "fx": [{"name": "Riser", "bar": "9"}, {}]})"));
  EXPECT_EQ(plan.section_bars, (std::vector<std::int64_t>{4, 8, 16, 2}));
  EXPECT_EQ(section_starts(plan.section_bars), (std::vector<std::int64_t>{1, 5, 13, 29}));
  // Entries with missing fields stay in the lists as empty optionals instead of being dropped, so
  // an entry's position still matches the number used for it in error messages. A missing effect
  // bar becomes 1.
  ASSERT_EQ(plan.instruments.size(), 3u);
  EXPECT_EQ(plan.instruments[0].section_index, 1);
  EXPECT_EQ(plan.instruments[1].section_index, std::nullopt);
  EXPECT_EQ(plan.instruments[2].track_index, std::nullopt);
  ASSERT_EQ(plan.fx.size(), 2u);
  EXPECT_EQ(plan.fx[0].bar, 9);
  EXPECT_EQ(plan.fx[1].name, std::nullopt);
  EXPECT_EQ(plan.fx[1].bar, 1);
}

// Indexes are stricter than bars: the text "2" and the fraction 0.5 are refused for them, though
// both kinds pass as a section's length. A null bar is refused too, while an absent one takes its
// default.
TEST(ReadPlan, WrongKindsSayWhatWasWrong) {
  const struct {
    const char* plan;
    const char* says;
  } cases[] = {
      {R"([])", "plan must be an object"},
      {R"({"sections": {}})", "plan sections must be a list"},
      {R"({"sections": [{}, 4]})", "section 1 must be an object"},
      {R"({"sections": [{"bars": "x"}]})", "section 0 bars must be a whole number"},
      {R"({"instruments": [null]})", "placement 0 must be an object"},
      {R"({"instruments": [{"track_index": "2"}]})", "placement 0: track_index"},
      {R"({"instruments": [{"track_index": 1, "section_index": 0.5}]})",
       "placement 0: section_index"},
      {R"({"fx": "boom"})", "plan fx must be a list"},
      {R"({"fx": [{"name": "a", "bar": null}]})", "effect 0 bar must be a whole number"},
  };
  for (const auto& c : cases) {
    try {
      read_plan(Json::parse(c.plan));
      ADD_FAILURE() << c.plan << " was accepted";
    } catch (const std::invalid_argument& e) {
      // Only a part of the message is compared, so the wording around it may change without
      // breaking the table.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// With no loop track there is nothing to clear, so the run is down to three commands: the session
// reading and the two closing ones.
TEST(BuildArrangement, EmptyPlan) {
  Sim sim;
  EXPECT_EQ(arrange(Json::object(), sim.port()),
            (std::vector<std::string>{LAYING, progress("placed 0 clips"), DONE}));
  EXPECT_EQ(sim.last_connection(), (std::vector<std::string>{SESSION, SHOW, LOOP}));
  const Json state = sim.state();
  EXPECT_EQ(state["view"], "arrangement");
  EXPECT_EQ(state["loop"], true);
}

// Sections are 4, 4, 8 (8.7 cut) and 8 (the default) bars, so they start at bars 1, 5, 9 and 17.
// At four beats a bar the five loops last 4, 2, 2, 1 and 3 bars. Track 0 in section 3 therefore
// gets clips at 17 and 21.
TEST(BuildArrangement, RepeatsEachLoopAcrossItsSections) {
  Sim sim;
  const double seconds_of[] = {8, 5, 3, 0.5, 6};  // 16, 10, 6, 1 and 12 beats at 120 BPM
  std::vector<Json> setup{Json{{"action", "set_tempo"}, {"bpm", 120}}};
  std::vector<fs::path> files;
  // The setup relies on each new track going to the end of the set: loop i is put on track index i
  // right after its track is created, and the plan below uses the same indexes.
  for (int i = 0; i < 5; ++i) {
    files.push_back(sim.dir() / fmt::format("loop{}.wav", i));
    orvane::test::write_wav(files.back(), seconds_of[i]);
    setup.push_back({{"action", "create_track"}, {"name", files.back().stem()}, {"type", "audio"}});
    setup.push_back(
        {{"action", "create_audio_clip"}, {"track_index", i}, {"file_path", files[i]}, {"bar", 1}});
  }
  // 5: no clip at all; 6: a MIDI clip, which has no file; 7: a loop placed in no section.
  setup.push_back({{"action", "create_track"}, {"name", "Empty"}, {"type", "audio"}});
  setup.push_back({{"action", "create_track"}, {"name", "Midi"}, {"type", "midi"}});
  setup.push_back(
      {{"action", "create_clip"}, {"track_index", 6}, {"slot_index", 0}, {"length", 8}});
  setup.push_back({{"action", "duplicate_clip_to_arrangement"},
                   {"track_index", 6},
                   {"slot_index", 0},
                   {"destination_bar", 1}});
  setup.push_back({{"action", "create_track"}, {"name", "Unplaced"}, {"type", "audio"}});
  setup.push_back(
      {{"action", "create_audio_clip"}, {"track_index", 7}, {"file_path", files[0]}, {"bar", 1}});
  sim.send(setup);

  const Json plan = Json::parse(R"({
    "sections": [{"bars": 4}, {"bars": "4"}, {"bars": 8.7}, {}],
    "instruments": [
      {"track_index": 0, "section_index": 3}, {"track_index": 1, "section_index": 0},
      {"track_index": 2, "section_index": 1}, {"track_index": 3, "section_index": 0},
      {"track_index": 4, "section_index": 2}, {"track_index": 5, "section_index": 0},
      {"track_index": 5, "section_index": 1}, {"track_index": 6, "section_index": 2},
      {"track_index": 7}, {"track_index": 0, "section_index": 4},
      {"track_index": 0, "section_index": -1}, {"section_index": 0}]})");
  // The 13 clips are 2 + 2 + 2 + 4 + 3. Only tracks 5 and 6 count as having no loop, and track 5
  // counts once though it is placed twice. Placements in section 4 or -1, or without a track, are
  // passed over in silence.
  EXPECT_EQ(arrange(plan, sim.port()),
            (std::vector<std::string>{
                LAYING,
                progress("placed 13 clips \u00b7 2 tracks had NO session loop (put your master "
                         "loop in a Session scene)"),
                DONE}));

  std::vector<std::string> expected{SESSION};
  // Each track is read once, however many placements name it: track 0 appears three times in the
  // plan. All the reading must come before the clearing, which removes the very clips that the
  // file, transposition and length are read from.
  for (int t = 0; t < 8; ++t) {
    expected.push_back(
        cmd({{"action", "lom_get"},
             {"path", fmt::format("song.tracks[{}].arrangement_clips[0].file_path", t)}}));
    if (t != 5 && t != 6) {  // a track with a loop file: its transposition too
      expected.push_back(
          cmd({{"action", "lom_get"},
               {"path", fmt::format("song.tracks[{}].arrangement_clips[0].pitch_coarse", t)}}));
    }
    expected.push_back(cmd({{"action", "get_arrangement_clips"}, {"track_indexes", {t}}}));
  }
  // Tracks 5 and 6 are left out because no loop file was found on them; clearing track 6 would
  // destroy a MIDI clip that nothing puts back. Track 7 has a loop file, so it is cleared although
  // no section uses it.
  expected.push_back(clear({0, 1, 2, 3, 4, 7}));
  const struct {
    int track;
    // A loop is repeated while its start lies inside the section, and the last repeat is not cut
    // short: the 3-bar loop in section 2, bars 9 to 16, starts at 9, 12 and 15, and the last one
    // runs on into bar 17.
    std::vector<std::int64_t> bars;
  } placed[] = {{0, {17, 21}}, {1, {1, 3}}, {2, {5, 7}}, {3, {1, 2, 3, 4}}, {4, {9, 12, 15}}};
  for (const auto& p : placed) {
    for (auto bar : p.bars) expected.push_back(audio_clip(p.track, files[p.track], bar));
  }
  expected.insert(expected.end(), {SHOW, LOOP});
  EXPECT_EQ(sim.last_connection(), expected);

  // The MIDI clip on track 6 is still at bar 1, while track 7 has lost its loop and got nothing in
  // return.
  EXPECT_EQ(clip_starts(sim.state()),
            (std::vector<std::vector<double>>{
                {17, 21}, {1, 3}, {5, 7}, {1, 2, 3, 4}, {9, 12, 15}, {}, {1}, {}}));
}

// A signature that is 0, null or missing counts as four beats a bar: 10 beats then make 2.5 bars,
// rounded to 2, so clips start at 1, 3, 5 and 7. Under a numerator of 3, 12 beats make 4 bars.
// Only the first clip's length counts, and with no clip listed the loop is taken as one bar long.
TEST(BuildArrangement, BeatsPerBarFromTheSignature) {
  const struct {
    const char* session;
    const char* clips;
    std::vector<std::int64_t> bars;  // clips in one section of 8 bars
  } cases[] = {
      {R"({"signature_num": 3})", R"({"clips": [{"length": 12}]})", {1, 5}},
      {R"({"signature_num": 4})", R"({"clips": [{"length": 16.0}, {"length": 1}]})", {1, 5}},
      {R"({"signature_num": 0})", R"({"clips": [{"length": 10}]})", {1, 3, 5, 7}},
      {R"({"signature_num": null})", R"({"clips": [{"length": 6}]})", {1, 3, 5, 7}},
      {R"({"signature_num": 3})", R"({"clips": [{"length": 4.5}]})", {1, 3, 5, 7}},
      {R"({})", R"({"clips": []})", {1, 2, 3, 4, 5, 6, 7, 8}},
      {R"({})", R"({})", {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(ScriptedPeer::json([&](const Json& command) -> std::string {
      const auto action = command["action"].get<std::string>();
      if (action == "get_session_info") return c.session;
      if (action == "get_arrangement_clips") return c.clips;
      // The same reply serves the file path and the transposition. Text in place of a
      // transposition does not stop the clips from being placed.
      if (action == "lom_get") return R"({"status": "ok", "value": "/loops/a.wav"})";
      return R"({"status": "ok"})";
    }));
    arrange(Json::parse(R"({"sections": [{}], "instruments": [{"track_index": 2,
                                                                 "section_index": 0}]})"),
            peer.port());
    std::vector<std::string> expected;
    for (auto bar : c.bars) expected.push_back(audio_clip(2, "/loops/a.wav", bar));
    std::vector<std::string> sent;
    for (const auto& line : peer.commands()) {
      // Only the clip commands are kept, so this test does not depend on how many readings
      // surround them.
      if (line.find("create_audio_clip") != std::string::npos) sent.push_back(line);
    }
    EXPECT_EQ(sent, expected) << c.session << " " << c.clips;
  }
}

// The session is read a second time before the search, and the new track's index is the track
// count from that reading: with two tracks in the set it is 2. The message still says 0 clips
// because effects are not part of that number.
TEST(BuildArrangement, EffectsGoOnANewOrvaneFxTrack) {
  Sim sim;
  sim.send({{{"action", "create_track"}, {"name", "Drums"}, {"type", "midi"}},
            {{"action", "create_track"}, {"name", "Keys"}, {"type", "audio"}}});
  const fs::path dir = sim.dir() / "uploaded_fx";
  ASSERT_TRUE(save_fx("riser", "riser.wav", "UklGRg==", dir).contains("ok"));
  ASSERT_TRUE(save_fx("gone", "gone.wav", "UklGRg==", dir).contains("ok"));
  // The upload stays on record while its file is gone, which is a different case from "Ghost", a
  // name that was never saved.
  fs::remove(dir / "gone__gone.wav");
  // Neither a name never uploaded, nor a file gone, nor a name that is no text is a failure.
  const Json plan = Json::parse(R"({"fx": [{"name": "riser", "bar": 9}, {"name": "Ghost"},
      {"name": "gone", "bar": 5}, {"name": 5, "bar": 3}, {"name": ["riser"]},
      {"name": "riser", "bar": "17"}]})");

  EXPECT_EQ(arrange(plan, sim.port()),
            (std::vector<std::string>{LAYING, INJECTING, progress("placed 0 clips"), DONE}));
  const fs::path riser = dir / "riser__riser.wav";
  EXPECT_EQ(sim.last_connection(),
            (std::vector<std::string>{
                SESSION, SESSION, track_info(0), track_info(1),
                cmd({{"action", "create_track"}, {"name", "Orvane FX"}, {"type", "audio"}}),
                audio_clip(2, riser, 9), audio_clip(2, riser, 17), SHOW, LOOP}));
  const Json state = sim.state();
  EXPECT_EQ(state["tracks"][2]["name"], "Orvane FX");
  EXPECT_EQ(clip_starts(state), (std::vector<std::vector<double>>{{}, {}, {9, 17}}));
}

// The search stops at the first track with the name: track 2 is neither read nor cleared and keeps
// its clip at bar 2. Track 1 is emptied even though the plan's only effect has no sample, so
// effects from an earlier run do not linger.
TEST(BuildArrangement, AnExistingOrvaneFxTrackIsClearedAndReused) {
  Sim sim;
  const fs::path old = sim.dir() / "old.wav";
  orvane::test::write_wav(old, 1);
  std::vector<Json> setup;
  for (const char* name : {"Keys", "Orvane FX", "Orvane FX"}) {
    setup.push_back({{"action", "create_track"}, {"name", name}, {"type", "audio"}});
  }
  for (int t : {1, 2}) {
    setup.push_back(
        {{"action", "create_audio_clip"}, {"track_index", t}, {"file_path", old}, {"bar", 2}});
  }
  sim.send(setup);

  EXPECT_EQ(arrange(Json::parse(R"({"fx": [{"name": "never uploaded"}]})"), sim.port()),
            (std::vector<std::string>{LAYING, INJECTING, progress("placed 0 clips"), DONE}));
  EXPECT_EQ(sim.last_connection(),
            (std::vector<std::string>{SESSION, SESSION, track_info(0), track_info(1), clear({1}),
                                      SHOW, LOOP}));
  EXPECT_EQ(clip_starts(sim.state()), (std::vector<std::vector<double>>{{}, {}, {2}}));
}

// Expected counts tell when a plan is refused. 0 means the plan alone was enough, before any
// command; 4 means that the session and the loop's file, transposition and length had to be read
// first, since the number of clips depends on them.
TEST(BuildArrangement, PlansBeyondTheBoundsChangeNothingInLive) {
  // Continues a plan whose sections list has just been closed, and supplies the closing brace of
  // the whole object. The peer reports a loop of 4 beats in 4/4, which is one bar, so a section of
  // n bars takes n clips.
  const std::string one_bar_loop = R"(, "instruments": [{"track_index": 0, "section_index": 0}]})";
  std::string many_fx = R"({"fx": [{})";
  // Starts at 1 because the opening text already holds one effect; the plan ends up with exactly
  // MAX_COMMANDS of them, which leaves no room for the commands every run needs.
  for (int i = 1; i < MAX_COMMANDS; ++i) many_fx += ", {}";
  many_fx += "]}";
  // The sums at the edge: 1 + 3 + 1 + 4993 + 2 = 5000 is allowed, and one more bar is refused.
  // With a transposition it is 7 + 2 x 2496 = 4999, and the next bar would make 5001. The plan of
  // -1000000 and 1000005 bars adds up to only 5, so a check on the total alone would let it
  // through.
  const struct {
    std::string plan;
    const char* says;  // nullptr: laid out, ending in "done"
    std::size_t commands;
    int pitch = 0;  // of the loop's first clip
  } cases[] = {
      {R"({"sections": [{"bars": 1000000000}])" + one_bar_loop, "past bar 10000", 0},
      {R"({"sections": [{"bars": 9999}, {"bars": 2}]})", "past bar 10000", 0},
      {R"({"sections": [{"bars": 5000}, {"bars": "5000"}]})", nullptr, 3},
      {R"({"fx": [{"name": "a", "bar": 10001}]})", "effect 0 at bar 10001 is past bar 10000", 0},
      {many_fx, "more than 5000 commands", 0},
      // One clip a bar: the session, three reads, the clearing, the clips, and the closing two.
      {R"({"sections": [{"bars": 4993}])" + one_bar_loop, nullptr, 5000},
      {R"({"sections": [{"bars": 4994}])" + one_bar_loop, "more than 5000 commands", 4},
      // A transposed loop takes two commands a clip.
      {R"({"sections": [{"bars": 2496}])" + one_bar_loop, nullptr, 4999, -5},
      {R"({"sections": [{"bars": 2497}])" + one_bar_loop, "more than 5000 commands", 4, -5},
      // A section of fewer than 0 bars would move the ones after it back over earlier ones.
      {R"({"sections": [{"bars": 4}, {"bars": -1}, {"bars": 4}])" + one_bar_loop,
       "section 1 bars must be 0 or more, not -1", 0},
      {R"({"sections": [{"bars": "-1000000"}, {"bars": 1000005}])" + one_bar_loop,
       "section 0 bars must be 0 or more, not -1000000", 0},
      // 0 bars, or a fraction of one below it cut to 0, places nothing.
      {R"({"sections": [{"bars": 0}, {"bars": -0.5}])" + one_bar_loop, nullptr, 7},
  };
  for (const auto& c : cases) {
    // Shortened because the plan with thousands of effects would otherwise fill the output of a
    // failed check.
    const std::string what = c.plan.substr(0, 80);
    ScriptedPeer peer(ScriptedPeer::json([&](const Json& command) -> std::string {
      const auto action = command["action"].get<std::string>();
      if (action == "get_session_info") return R"({"signature_num": 4, "track_count": 0})";
      if (action == "get_arrangement_clips") return R"({"clips": [{"length": 4}]})";
      // Must come before the general lom_get reply below, which would answer the transposition
      // with a file path.
      if (action == "lom_get" && command["path"].get<std::string>().ends_with("pitch_coarse")) {
        return to_wire(Json{{"status", "ok"}, {"value", c.pitch}});
      }
      if (action == "lom_get") return R"({"status": "ok", "value": "/loops/a.wav"})";
      return R"({"status": "ok"})";
    }));
    const auto messages = arrange(Json::parse(c.plan), peer.port(), 10s);
    ASSERT_FALSE(messages.empty()) << what;
    const auto sent = peer.commands();
    EXPECT_EQ(sent.size(), c.commands) << what;
    if (!c.says) {
      EXPECT_EQ(messages.back(), DONE) << what;
      continue;
    }
    EXPECT_EQ(Json::parse(messages.back())["type"], "error") << what;
    EXPECT_NE(messages.back().find(c.says), std::string::npos) << messages.back();
    // A refused plan may have read from Live but must not have changed it. The pieces of command
    // names cover the clearing, new tracks and clips, transpositions, the loop switch and the
    // view.
    for (const auto& line : sent) {
      for (const char* change : {"clear_arrangement", "create_", "set_", "show_view"}) {
        EXPECT_EQ(line.find(change), std::string::npos) << what << ": " << line;
      }
    }
  }
}

// The search for the effects track reads every track of the set, so it counts against the bound
// like any other command; a track count beyond any real set fails before Live changes.
TEST(BuildArrangement, TheSetsTrackCountIsBoundedAndItsSearchCounted) {
  const std::string one_fx = R"({"fx": [{"name": "none", "bar": 1}]})";
  const struct {
    std::string plan;
    const char* count;
    const char* says;  // nullptr: laid out, ending in "done"
    std::size_t commands;
  } cases[] = {
      // The session's two readings, the search, the new track and the closing two.
      {one_fx, "4994", nullptr, 2 + 4994 + 3},
      {one_fx, "4995", "more than 5000 commands", 1},
      {"{}", "1e8", "the remote script reports 100000000 tracks; a set has at most 10000", 1},
      {one_fx, "1e8", "the remote script reports 100000000 tracks; a set has at most 10000", 1},
  };
  for (const auto& c : cases) {
    const std::string what = c.plan + " with " + c.count + " tracks";
    ScriptedPeer peer(ScriptedPeer::json([&](const Json& command) -> std::string {
      const auto action = command["action"].get<std::string>();
      // The count is pasted in as text, so "1e8" arrives as a floating-point number and must still
      // be read as a whole one: the error writes it out as 100000000.
      if (action == "get_session_info") return fmt::format(R"({{"track_count": {}}})", c.count);
      // No track ever has the effects track's name, so the search has to go through the whole set
      // and each track costs a command.
      if (action == "get_track_info") return R"({"track": {"name": "Drums"}})";
      return R"({"status": "ok"})";
    }));
    const auto messages = arrange(Json::parse(c.plan), peer.port(), 10s);
    ASSERT_FALSE(messages.empty()) << what;
    EXPECT_EQ(peer.commands().size(), c.commands) << what;
    if (!c.says) {
      EXPECT_EQ(messages.back(), DONE) << what;
    } else {
      EXPECT_EQ(Json::parse(messages.back())["type"], "error") << what;
      EXPECT_NE(messages.back().find(c.says), std::string::npos) << messages.back();
    }
  }
}

// Tracks the user adds while the loops are placed are part of the set when the effects come: the
// effects track is looked for among them all, and the arrangement goes on to its end.
TEST(BuildArrangement, TheSetGrowingWhileItRunsIsCountedAgainForTheEffects) {
  orvane::test::TempDir tmp;
  ASSERT_TRUE(save_fx("grow", "g.wav", "Z3Jvdw==", tmp.path()).contains("ok"));  // "grow"
  const fs::path sample = tmp.path() / "grow__g.wav";
  const struct {
    const char* later_track;        // the name of the track added as third
    std::vector<std::string> tail;  // the commands after the search's readings
  } cases[] = {
      {"Orvane FX", {clear({2}), audio_clip(2, sample, 5), SHOW, LOOP}},
      {"Pads",
       {R"({"action": "create_track", "name": "Orvane FX", "type": "audio"})",
        audio_clip(3, sample, 5), SHOW, LOOP}},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each case starts again with the one-track reading.
    int readings = 0;
    ScriptedPeer peer(ScriptedPeer::json([&](const Json& command) -> std::string {
      const auto action = command["action"].get<std::string>();
      if (action == "get_session_info") {
        return ++readings == 1 ? R"({"track_count": 1})" : R"({"track_count": 3})";
      }
      if (action == "get_track_info") {
        const int i = command["track_index"];
        return to_wire(Json{{"track", {{"name", i == 2 ? c.later_track : "Drums"}}}});
      }
      return R"({"status": "ok"})";
    }));
    const Json plan{{"fx", {{{"name", "grow"}, {"bar", 5}}}}};
    EXPECT_EQ(arrange(plan, peer.port()),
              (std::vector<std::string>{LAYING, INJECTING, progress("placed 0 clips"), DONE}))
        << c.later_track;
    std::vector<std::string> expected{SESSION, SESSION, track_info(0), track_info(1),
                                      track_info(2)};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(peer.commands(), expected) << c.later_track;
  }
}

// The hip-hop beat moves its Choir 5 semitones down; clips made again from the file alone would
// put the song out of key, so each placed clip gets its loop's transposition back.
TEST(BuildArrangement, PlacedClipsKeepTheirLoopsTransposition) {
  Sim sim;
  const struct {
    const char* name;
    int pitch;
  } tracks[] = {{"Choir", -5}, {"Top Loop", 0}, {"Lead", 7}};
  std::vector<Json> setup;
  for (int t = 0; t < 3; ++t) {
    const fs::path file = sim.dir() / fmt::format("loop{}.wav", t);
    orvane::test::write_wav(file, 4);  // 8 beats at 120 BPM: two bars
    setup.push_back({{"action", "create_track"}, {"name", tracks[t].name}, {"type", "audio"}});
    setup.push_back(
        {{"action", "create_audio_clip"}, {"track_index", t}, {"file_path", file}, {"bar", 1}});
    // The clip is found by the beat where it starts; bar 1 is beat 0.
    setup.push_back({{"action", "set_clip_pitch"},
                     {"track_index", t},
                     {"beats", 0.0},
                     {"semitones", tracks[t].pitch}});
  }
  sim.send(setup);

  const Json plan = Json::parse(R"({"sections": [{"bars": 4}, {"bars": 4}], "instruments": [
      {"track_index": 0, "section_index": 0}, {"track_index": 0, "section_index": 1},
      {"track_index": 1, "section_index": 1}, {"track_index": 2, "section_index": 1}]})");
  EXPECT_EQ(arrange(plan, sim.port()),
            (std::vector<std::string>{LAYING, progress("placed 8 clips"), DONE}));
  const auto sent = sim.last_connection();
  const Json state = sim.state();
  for (int t = 0; t < 3; ++t) {
    const Json& clips = state["tracks"][t]["arrangement_clips"];
    ASSERT_EQ(clips.size(), t == 0 ? 4u : 2u) << tracks[t].name;
    for (const Json& clip : clips) EXPECT_EQ(clip["pitch"], tracks[t].pitch) << tracks[t].name;
  }
  // Each clip's transposition follows it, at the beat where it starts.
  std::vector<std::string> pitched;
  // The state checked above proves that each clip ended up with its pitch; this list checks which
  // commands did it. Top Loop has a pitch of 0 and needs none, which saves a command per clip.
  for (const auto& line : sent) {
    if (line.find("set_clip_pitch") != std::string::npos) pitched.push_back(line);
  }
  // A clip at bar b starts at beat (b - 1) x 4: Choir's bars 1, 3, 5 and 7 become 0, 8, 16 and 24,
  // and Lead's 5 and 7 become 16 and 24. The beats are doubles because the text is compared
  // exactly and a whole number would be written without its ".0".
  std::vector<std::string> expected;
  for (const auto& [track, beats] : std::vector<std::pair<int, double>>{
           {0, 0.0}, {0, 8.0}, {0, 16.0}, {0, 24.0}, {2, 16.0}, {2, 24.0}}) {
    expected.push_back(cmd({{"action", "set_clip_pitch"},
                            {"track_index", track},
                            {"beats", beats},
                            {"semitones", tracks[track].pitch}}));
  }
  EXPECT_EQ(pitched, expected);
}

// Effect names that sanitise alike ("\u05d1\u05d5\u05dd" and "\u05e7\u05d9\u05e7" both give "___")
// keep files of their own, and an arrangement places each effect's own sample.
TEST(BuildArrangement, EffectsWhoseNamesSanitiseAlikePlayTheirOwnSamples) {
  Sim sim;
  const fs::path dir = sim.dir() / "uploaded_fx";
  const std::string boom = "\u05d1\u05d5\u05dd", kik = "\u05e7\u05d9\u05e7";
  ASSERT_TRUE(save_fx(boom, "kick.wav", "Ym9vbQ==", dir).contains("ok"));  // "boom"
  ASSERT_TRUE(save_fx(kik, "kick.wav", "a2lr", dir).contains("ok"));       // "kik"
  const fs::path boom_file = dir / "___+ddd47fe76b66125c__kick.wav";
  const fs::path kik_file = dir / "___+56e70c0aaff0fc00__kick.wav";
  EXPECT_EQ(orvane::test::read_file(boom_file), "boom");
  EXPECT_EQ(orvane::test::read_file(kik_file), "kik");

  const Json plan{{"fx", {{{"name", boom}, {"bar", 1}}, {{"name", kik}, {"bar", 3}}}}};
  EXPECT_EQ(arrange(plan, sim.port()),
            (std::vector<std::string>{LAYING, INJECTING, progress("placed 0 clips"), DONE}));
  const Json state = sim.state();
  const Json& clips = state["tracks"][0]["arrangement_clips"];
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0]["file_path"], boom_file.string());
  EXPECT_EQ(clips[1]["file_path"], kik_file.string());
}

// Stored names that macOS and Windows take for one file (case, trailing dots) or for a device
// keep files of their own on every system, an earlier run's file included; an arrangement then
// places each effect's own sample.
TEST(BuildArrangement, EffectsWhoseFilesCollideOnMacOSAndWindowsPlayTheirOwnSamples) {
  Sim sim;
  const fs::path dir = sim.dir() / "uploaded_fx";
  fs::create_directories(dir);
  // Written before the uploads, so that "snare" with s.wav meets a file that differs from its
  // plain name only in case.
  orvane::test::write_file(dir / "Snare__s.wav", "earlier run");
  const struct {
    std::string name;
    const char* filename;
    const char* bytes;
  } uploads[] = {
      {"Kick", "a.wav", "Kick"},
      {"kick", "a.wav", "kick"},
      {"KICK", "A.WAV", "KICK"},
      {"tom", "t.wav", "tom"},
      {"Tom", "t.wav.", "Tom"},
      {"\u05d1\u05d5\u05dd", "Kick.wav", "boom"},
      {"\u05e7\u05d9\u05e7", "kick.wav", "kik"},
      {"NUL.", "x.wav", "nul"},
      {"_nul.", "X.wav", "_nul"},
      {"com1.", "a.wav", "com1"},
      {"AUX.x", "y", "aux"},
      {"snare", "s.wav", "snare"},
  };
  Json fx = Json::array();
  int bar = 1;
  for (const auto& u : uploads) {
    ASSERT_TRUE(save_fx(u.name, u.filename, orvane::test::base64(u.bytes), dir).contains("ok"))
        << u.bytes;
    // Each effect gets a bar of its own, in upload order, so that clip i can be matched with
    // upload i further down.
    fx.push_back({{"name", u.name}, {"bar", bar++}});
  }
  // Written out: each hash is the effect name's SHA-1 as `printf '%s' NAME | sha1sum` begins.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files.insert(path_utf8(entry.path().filename()));
  }
  // "kick" and "tom" keep plain names, while "Kick" carries a hash although it was saved first.
  // "snare" would be plain too, but Snare__s.wav is already there, so it takes the hash.
  EXPECT_EQ(files, (std::set<std::string>{
                       "Snare__s.wav", "Kick+8c5ec4edfe9a6f4f__a.wav", "kick__a.wav",
                       "KICK+9976498bc585f94f__a.wav", "tom__t.wav", "Tom+26d58cf3df0903a2__t.wav",
                       "___+ddd47fe76b66125c__kick.wav", "___+56e70c0aaff0fc00__kick.wav",
                       "_NUL.+f2f3ad6f46da0a85__x.wav", "_nul.+067af06e7f4a20a5__x.wav",
                       "_com1.+b061187046a83a33__a.wav", "_AUX.x+da8702817915c855__y",
                       "snare+c1104d82c0bd65f1__s.wav"}));
  // The earlier file must keep its bytes; on a system that ignores case, a plain snare__s.wav
  // would have overwritten it.
  EXPECT_EQ(orvane::test::read_file(dir / "Snare__s.wav"), "earlier run");

  EXPECT_EQ(arrange({{"fx", fx}}, sim.port()),
            (std::vector<std::string>{LAYING, INJECTING, progress("placed 0 clips"), DONE}));
  const Json state = sim.state();
  const Json& clips = state["tracks"][0]["arrangement_clips"];
  ASSERT_EQ(clips.size(), std::size(uploads));
  for (std::size_t i = 0; i < std::size(uploads); ++i) {
    EXPECT_EQ(clips[i]["start_bar"], static_cast<double>(i + 1));
    // Each upload has different bytes, so reading the file behind the clip shows a mix-up or an
    // overwrite that the names alone might hide.
    EXPECT_EQ(orvane::test::read_file(clips[i]["file_path"].get<std::string>()), uploads[i].bytes)
        << clips[i]["file_path"];
  }
}

// Nothing listens on the free port, so the error is the only message: the connection fails before
// the first progress line is sent.
TEST(BuildArrangement, LiveAbsent) {
  EXPECT_EQ(
      arrange(Json::object(), orvane::test::free_port()),
      (std::vector<std::string>{R"({"type": "error", "msg": "Ableton not reachable on :9001"})"}));
}

// The number of progress lines shows how far a run got. Plan errors and a bad session reading come
// before the first line, loop readings and the closing commands fail after one, and the search for
// the effects track after two.
TEST(BuildArrangement, FailureEndsWithErrorAndNoDone) {
  const struct {
    const char* plan;
    const char* action;  // the command that gets `reply`
    const char* reply;
    std::size_t lines;  // progress lines sent before the failure
    const char* says;
  } cases[] = {
      {R"({"sections": 5})", "", "", 0, "plan sections must be a list"},
      {R"({"fx": [{"name": "a", "bar": "ten"}]})", "", "", 0, "effect 0 bar"},
      {R"({"instruments": [{"track_index": 0}]})", "get_arrangement_clips",
       R"({"clips": [{"name": "loop"}]})", 1, "first arrangement clip of track 0 has no length"},
      {R"({"instruments": [{"track_index": 0}]})", "get_arrangement_clips",
       R"({"clips": [{"length": "4"}]})", 1, "not a number"},
      {R"({"instruments": [{"track_index": 0}]})", "lom_get", "[]", 1, "not an object"},
      {R"({})", "get_session_info", R"({"signature_num": "4"})", 0, "signature_num"},
      {R"({"fx": [{}]})", "get_track_info", R"({"track": []})", 2, "not an object"},
      {R"({})", "set_loop", ScriptedPeer::SILENT, 1, "timed out"},
      {R"({})", "show_view", ScriptedPeer::HANG_UP, 1, "no reply"},
      {R"({})", "show_view", "not json", 1, "parse error"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(ScriptedPeer::json([&](const Json& command) -> std::string {
      // Checked first so that a case can replace any of the ordinary replies below, the session's
      // included.
      if (command["action"] == c.action) return c.reply;
      if (command["action"] == "get_session_info") return R"({"track_count": 1})";
      if (command["action"] == "get_track_info") return R"({"track": {"name": "A"}})";
      // One reply fits several commands: lom_get finds its value in it and get_arrangement_clips
      // an empty list.
      return R"({"status": "ok", "value": "/a.wav", "clips": []})";
    }));
    const auto messages = arrange(Json::parse(c.plan), peer.port(), 300ms);
    ASSERT_FALSE(messages.empty()) << c.plan;
    const Json last = Json::parse(messages.back());
    EXPECT_EQ(last["type"], "error") << c.plan;
    EXPECT_NE(last.value("msg", "").find(c.says), std::string::npos) << last;
    // The error is the one message beyond the progress lines, which also rules out a "done" sent
    // before it.
    EXPECT_EQ(messages.size(), c.lines + 1) << c.plan;
    if (c.lines) {
      EXPECT_EQ(messages[0], LAYING);
    }
  }
}

}  // namespace
}  // namespace orvane::chat
