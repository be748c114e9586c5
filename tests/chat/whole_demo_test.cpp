// The whole demo as the page's chat drives it: orvane_demo_bridge on 9011 serving each build by
// starting the builder programs, the simulator playing Live on 9001, inside a private network
// namespace. Both songs are built and then mixed in order, in one set.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "live/bridge.h"
#include "support/harness.h"
#include "support/raw_client.h"

namespace orvane::chat::test {

using namespace std::chrono_literals;
namespace {

using orvane::test::Program;

const std::string TOKEN = "demo-run";

struct Build {
  std::vector<std::string> progress;
  Json end;
};

// Sends one "build" and collects its messages up to the "done" or "error" that ends it.
Build run(RawClient& client, const std::string& kind) {
  client.send_json(Json{{"token", TOKEN}, {"type", "build"}, {"kind", kind}});
  Build b;
  for (;;) {
    const std::string text = client.text(30s);
    if (text.empty()) {
      ADD_FAILURE() << kind << ": no answer after " << b.progress.size() << " lines";
      return b;
    }
    const Json msg = Json::parse(text);
    if (msg["type"] == "progress") {
      b.progress.push_back(msg["line"].get<std::string>());
      continue;
    }
    b.end = msg;
    return b;
  }
}

const Json* track_named(const Json& tracks, const std::string& name) {
  const Json* found = nullptr;
  for (const auto& t : tracks) {
    if (t["name"] == name) found = &t;  // the last of equal names, as the builders pick
  }
  return found;
}

std::vector<std::string> device_names(const Json& track) {
  std::vector<std::string> names;
  for (const auto& d : track["devices"]) names.push_back(d["name"].get<std::string>());
  return names;
}

TEST(WholeDemo, BothSongsBuiltAndMixedThroughTheBridge) {
  Program sim(orvane::test::bin_dir() / "orvane_live_sim");
  ASSERT_TRUE(sim.wait_for("listening"));
  ChildProcess::Options options;
  options.env = {{"ORVANE_DEMO_TOKEN", TOKEN}, {"ORVANE_LANG", "en"}};
  Program bridge(orvane::test::bin_dir() / "orvane_demo_bridge", options);
  ASSERT_TRUE(bridge.wait_for("Waiting for the Orvane chat to connect"));

  RawClient client(9011);
  ASSERT_EQ(client.handshake(), SAMPLE_RESPONSE);

  struct Step {
    const char* kind;
    const char* last_line;  // the build's final narration line
  } const steps[] = {
      {"hiphop", "That's the demo"},
      {"hiphop_mix", "Balanced, mixed & mastered. \u25B6 play it \U0001F525"},
      {"afrolatin", "That's the demo"},
      {"afrolatin_mix",
       "Afro Latin \u2014 balanced, mixed (punch/box/tame) & mastered (Dance Aggressive). \u25B6"},
      {"afrolatin_fx", "Round 3 \u2014 delay on the vocal. \u25B6"},
  };
  for (const auto& step : steps) {
    const Build b = run(client, step.kind);
    ASSERT_FALSE(b.progress.empty()) << step.kind;
    EXPECT_EQ(b.progress.front(), std::string("starting ") + step.kind + "\u2026");
    EXPECT_EQ(b.progress.back().rfind(step.last_line, 0), 0u)
        << step.kind << ": " << b.progress.back();
    EXPECT_EQ(b.end, (Json{{"type", "done"}, {"kind", step.kind}})) << step.kind;
    for (const auto& line : b.progress) {
      EXPECT_EQ(line.find("Can't reach Ableton"), std::string::npos) << step.kind;
      EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << "blank line relayed";
    }
  }

  live::OneShot shot(5s);
  const Json state = shot.cmd(Json{{"action", "sim_state"}})["state"];
  const Json& tracks = state["tracks"];
  ASSERT_EQ(tracks.size(), 11u);  // four for the beat, seven for the loop

  // The mixes found the tracks their first stage made, by name.
  const Json* drums = track_named(tracks, "Drums");
  ASSERT_TRUE(drums);
  EXPECT_EQ(device_names(*drums).size(), 3u);  // kit, EQ Eight, Saturator
  const Json* vocal = track_named(tracks, "Vocal");
  ASSERT_TRUE(vocal);
  EXPECT_EQ(device_names(*vocal), (std::vector<std::string>{"EQ Eight", "Delay"}));
  const Json* kick = track_named(tracks, "Kick");
  ASSERT_TRUE(kick);
  EXPECT_EQ(device_names(*kick), (std::vector<std::string>{"EQ Eight", "Saturator", "Compressor"}));
  EXPECT_EQ(kick->at("arrangement_clips").size(), 32u);
  EXPECT_EQ(state["tempo"], 125.0);
  EXPECT_EQ(state["master_track"]["devices"].size(), 2u);  // both mastering racks
}

// Two chats start the hip-hop beat at the same moment while a third lays out an arrangement:
// the jobs take turns, so each beat is whole on tracks of its own and the remote script sees
// each job's commands together, never mixed with another's.
TEST(WholeDemo, JobsFromSeveralChatsTakeTurns) {
  const orvane::test::TempDir dir;
  ChildProcess::Options sim_options;
  sim_options.args = {"--record", (dir.path() / "record.txt").string()};
  Program sim(orvane::test::bin_dir() / "orvane_live_sim", sim_options);
  ASSERT_TRUE(sim.wait_for("listening"));
  ChildProcess::Options options;
  options.env = {{"ORVANE_DEMO_TOKEN", TOKEN}, {"ORVANE_LANG", "en"}};
  Program bridge(orvane::test::bin_dir() / "orvane_demo_bridge", options);
  ASSERT_TRUE(bridge.wait_for("Waiting for the Orvane chat to connect"));

  std::vector<std::unique_ptr<RawClient>> chats;
  for (int i = 0; i < 3; ++i) {
    chats.push_back(std::make_unique<RawClient>(9011));
    ASSERT_EQ(chats.back()->handshake(), SAMPLE_RESPONSE);
  }
  chats[2]->send_json(Json{{"token", TOKEN}, {"type", "build_arrangement"}});
  Build builds[2];
  std::thread second([&] { builds[1] = run(*chats[1], "hiphop"); });
  builds[0] = run(*chats[0], "hiphop");
  second.join();
  for (const Build& b : builds) {
    EXPECT_EQ(b.end, (Json{{"type", "done"}, {"kind", "hiphop"}}));
    // A build that had to wait says so once, and its own lines begin after its turn came.
    ASSERT_FALSE(b.progress.empty());
    std::size_t first = 0;
    if (b.progress.front().rfind("waiting for Live: ", 0) == 0) first = 1;
    ASSERT_GT(b.progress.size(), first);
    EXPECT_EQ(b.progress[first], "starting hiphop\u2026");
  }
  Json arranged;
  do {
    const std::string text = chats[2]->text(30s);
    ASSERT_FALSE(text.empty()) << "the arrangement did not end";
    arranged = Json::parse(text);
  } while (arranged["type"] == "progress");
  EXPECT_EQ(arranged, (Json{{"type", "done"}}));

  live::OneShot shot(5s);
  const Json state = shot.cmd(Json{{"action", "sim_state"}})["state"];
  const Json& tracks = state["tracks"];
  ASSERT_EQ(tracks.size(), 8u);
  for (int beat = 0; beat < 2; ++beat) {
    const struct {
      const char* name;
      const char* file;  // nullptr: a MIDI part
      int pitch;
    } expected[] = {{"Drums", nullptr, 0},
                    {"Bass", nullptr, 0},
                    {"Choir", "Choir_Dm.wav", -5},
                    {"Top Loop", "TopLoop.wav", 0}};
    for (int i = 0; i < 4; ++i) {
      const Json& track = tracks[beat * 4 + i];
      const auto& e = expected[i];
      EXPECT_EQ(track["name"], e.name) << beat;
      ASSERT_EQ(track["arrangement_clips"].size(), 1u) << e.name << " of beat " << beat;
      const Json& clip = track["arrangement_clips"][0];
      if (e.file) {
        EXPECT_TRUE(clip["file_path"].get<std::string>().ends_with(e.file)) << clip;
        EXPECT_EQ(clip["pitch"], e.pitch) << e.name;
      } else {
        EXPECT_FALSE(clip["notes"].empty()) << e.name << " of beat " << beat;
      }
    }
  }

  // Each connection's commands arrived in one run: none began before the one before it ended.
  std::vector<std::string> runs;
  std::istringstream record(orvane::test::read_file(dir.path() / "record.txt"));
  for (std::string line; std::getline(record, line);) {
    const std::string connection = line.substr(0, line.find('\t'));
    if (runs.empty() || runs.back() != connection) runs.push_back(connection);
  }
  // The arrangement, the two builds and the reading of the set above.
  EXPECT_EQ(std::set<std::string>(runs.begin(), runs.end()).size(), 4u);
  EXPECT_EQ(runs.size(), 4u) << ::testing::PrintToString(runs);
}

}  // namespace
}  // namespace orvane::chat::test
