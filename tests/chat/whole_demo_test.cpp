// The whole demo as the page's chat drives it: orvane_demo_bridge on 9011 serving each build by
// starting the builder programs, the simulator playing Live on 9001, inside a private network
// namespace. Both songs are built and then mixed in order, in one set.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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

}  // namespace
}  // namespace orvane::chat::test
