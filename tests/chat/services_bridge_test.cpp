// The chat's services through orvane_demo_bridge as a user runs it, on its fixed ports inside a
// private network namespace: the simulator plays Live on 9001, and WebSocket clients on 9011 see
// the messages. The bridge is copied into a temporary layout (bin/ with the program, desktop_app/
// with the classifier or without it), since it finds both folders from its own place.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "live/bridge.h"
#include "support/base64_encode.h"
#include "support/harness.h"
#include "support/raw_client.h"
#include "support/wav_file.h"

namespace orvane::chat::test {

using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;
using orvane::test::base64;
using orvane::test::Program;
using orvane::test::TempDir;

const std::string TOKEN = "svc-test";

Json msg(const std::string& type, Json fields = Json::object()) {
  Json m{{"token", TOKEN}, {"type", type}};
  for (const auto& [k, v] : fields.items()) m[k] = v;
  return m;
}

class Services : public ::testing::Test {
 protected:
  // The bridge in here/bin, with the classifier in here/desktop_app unless `with_classifier` is
  // false; and the simulator on 9001 unless `with_live` is false.
  void start(bool with_classifier, bool with_live = true, const std::string& data_home = {}) {
    fs::create_directories(here.path() / "bin");
    fs::copy_file(orvane::test::bin_dir() / "orvane_demo_bridge",
                  here.path() / "bin" / "orvane_demo_bridge");
    if (with_classifier) {
      fs::create_directories(here.path() / "desktop_app");
      fs::copy_file(orvane::test::bin_dir().parent_path() / "desktop_app" / "session_map.so",
                    here.path() / "desktop_app" / "session_map.so");
    }
    if (with_live) {
      ChildProcess::Options o;
      o.args = {"--record", (here.path() / "record.txt").string()};
      sim = std::make_unique<Program>(orvane::test::bin_dir() / "orvane_live_sim", o);
      ASSERT_TRUE(sim->wait_for("listening"));
    }
    ChildProcess::Options options;
    options.env = {{"ORVANE_DEMO_TOKEN", TOKEN}};
    if (!data_home.empty()) options.env.emplace_back("XDG_DATA_HOME", data_home);
    bridge = std::make_unique<Program>(here.path() / "bin" / "orvane_demo_bridge", options);
    ASSERT_TRUE(bridge->wait_for("Waiting for the Orvane chat to connect"));
  }

  // Sends commands to the simulator on a connection of their own; the replies.
  static Json live(const std::vector<Json>& commands) {
    live::OneShot shot(5s);
    Json replies = Json::array();
    for (const Json& c : commands) replies.push_back(shot.cmd(c));
    return replies;
  }

  std::unique_ptr<RawClient> connected() {
    auto c = std::make_unique<RawClient>(9011);
    EXPECT_EQ(c->handshake(), SAMPLE_RESPONSE);
    return c;
  }

  TempDir here;
  std::unique_ptr<Program> sim;
  std::unique_ptr<Program> bridge;
};

TEST_F(Services, NodeClientScansUploadsAndArranges) {
  const fs::path node_dir = ORVANE_NODE_TESTS;
  ASSERT_TRUE(fs::exists(node_dir / "node_modules" / "ws"))
      << "the npm packages are missing: run scripts/setup --tests";
  start(true);
  const fs::path loop = here.path() / "loop.wav";
  orvane::test::write_wav(loop, 4);  // 8 beats at 120 BPM: a 2-bar loop
  live({{{"action", "create_track"}, {"name", "Drums"}, {"type", "midi"}},
        {{"action", "load_browser_item"},
         {"target_track_index", 0},
         {"path", {"drums"}},
         {"filename", "808 Core Kit.adg"}},
        {{"action", "create_track"}, {"name", "Top Loop"}, {"type", "audio"}},
        {{"action", "create_audio_clip"}, {"track_index", 1}, {"file_path", loop}, {"bar", 1}}});

  const fs::path boom_source = here.path() / "boom.wav";
  orvane::test::write_wav(boom_source, 1);
  const std::string boom = orvane::test::read_file(boom_source);
  const Json plan = Json::parse(R"({"sections": [{"bars": 2}, {"bars": "4"}],
      "instruments": [{"track_index": 1, "section_index": 1}, {"track_index": 0,
      "section_index": 0}], "fx": [{"name": "Boom 1", "bar": 3}]})");
  orvane::test::write_file(
      here.path() / "messages.json",
      to_wire(Json{
          msg("scan"),
          msg("upload_fx",
              {{"name", "Boom 1"}, {"filename", "../boom.wav"}, {"data", base64(boom)}}),
          msg("upload_fx", {{"name", "Boom 1"}, {"filename", "../boom.wav"}, {"data", "UklGR"}}),
          msg("upload_fx", {{"name", "Boom 1"}, {"filename", "../boom.wav"}, {"data", 5}}),
          msg("build_arrangement", {{"plan", plan}})}));

  ChildProcess::Options options;
  options.args = {(node_dir / "services_client.js").string(), "ws://127.0.0.1:9011",
                  (here.path() / "messages.json").string()};
  Program client("/usr/bin/node", options);
  EXPECT_EQ(client.wait_exit(100s), 0);
  const auto lines = client.lines();
  ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            R"({"type": "scanned", "tracks": [{"index": 0, "name": "Drums", "role": "Kick"}, )"
            R"({"index": 1, "name": "Top Loop", "role": null}]})");
  EXPECT_EQ(lines[1], R"({"type": "uploaded", "ok": true, "name": "Boom 1"})");
  EXPECT_TRUE(lines[2].starts_with(R"({"type": "uploaded", "error": ")")) << lines[2];
  EXPECT_EQ(lines[3], R"({"type": "uploaded", "error": "invalid upload: data is no string"})");
  EXPECT_EQ(lines[4], R"({"type": "progress", "line": "laying out the structure\u2026"})");
  EXPECT_EQ(lines[5], R"({"type": "progress", "line": "injecting effects\u2026"})");
  EXPECT_EQ(lines[6],
            R"({"type": "progress", "line": "placed 2 clips \u00b7 1 tracks had NO session loop )"
            R"x((put your master loop in a Session scene)"})x");
  EXPECT_EQ(lines[7], R"({"type": "done"})");
  EXPECT_EQ(lines[8], "closed");

  // The upload is on disk whole, the failed ones changed nothing, and the song is laid out.
  const fs::path stored =
      here.path() / "bin" / "uploaded_fx" / "Boom_1+71e2619f826a6e9a__.._boom.wav";
  EXPECT_EQ(orvane::test::read_file(stored), boom);
  const Json state = live({{{"action", "sim_state"}}})[0]["state"];
  ASSERT_EQ(state["tracks"].size(), 3u);
  std::vector<std::pair<double, std::string>> clips[3];
  for (int t = 0; t < 3; ++t) {
    for (const Json& c : state["tracks"][t]["arrangement_clips"]) {
      clips[t].emplace_back(c["start_bar"].get<double>(), c.value("file_path", ""));
    }
  }
  using Clips = std::vector<std::pair<double, std::string>>;
  EXPECT_EQ(clips[0], Clips{});
  EXPECT_EQ(clips[1], (Clips{{3.0, loop.string()}, {5.0, loop.string()}}));
  EXPECT_EQ(state["tracks"][2]["name"], "Orvane FX");
  EXPECT_EQ(clips[2], (Clips{{3.0, stored.string()}}));
}

TEST_F(Services, UploadsUseTheWholeNameLimitAndCrashLeftoversAreRemoved) {
  // What a crash mid-write left: temporary files of this and of the earlier naming.
  const fs::path dir = here.path() / "bin" / "uploaded_fx";
  fs::create_directories(dir);
  for (const char* part : {"~4242-1.part", "Riser_1__a.wav~999-3.part"}) {
    orvane::test::write_file(dir / part, "half a sample");
  }
  start(false, false);
  auto c = connected();
  const struct {
    std::size_t stored;  // the stored name's length: the effect name, "__", "f.wav"
    bool ok;
  } cases[] = {{243, true}, {250, true}, {255, true}, {256, false}};
  std::set<std::string> expected;
  for (const auto& k : cases) {
    const std::string name(k.stored - 7, 'n');
    c->send_json(msg("upload_fx", {{"name", name}, {"filename", "f.wav"}, {"data", "b2s="}}));
    const Json answer = Json::parse(c->text());
    EXPECT_EQ(answer.contains("ok"), k.ok) << k.stored << " " << answer;
    if (k.ok) {
      const std::string stored = name + "__f.wav";
      EXPECT_EQ(orvane::test::read_file(dir / stored), "ok") << k.stored;
      expected.insert(stored);
    }
  }
  std::set<std::string> on_disk;
  for (const auto& e : fs::directory_iterator(dir)) on_disk.insert(e.path().filename().string());
  EXPECT_EQ(on_disk, expected);
}

// Stored names hold across a restart: the second run, knowing nothing of the first one's
// uploads, replaces only its own effects' files, whatever case or trailing dots their file names
// come with, and leaves an earlier version's files as they were. (The first run used to store
// these Hebrew names as "_____kick.wav" and "_____kick-2.wav", and the second then stored
// the second name's sample over the first one's.)
TEST_F(Services, AfterARestartNoUploadTakesAnotherEffectsFile) {
  const fs::path dir = here.path() / "bin" / "uploaded_fx";
  fs::create_directories(dir);
  orvane::test::write_file(dir / "_____kick.wav", "an earlier version's");
  const std::string boom = "\u05d1\u05d5\u05dd", kik = "\u05e7\u05d9\u05e7";
  const auto upload = [&](const std::string& name, const std::string& filename,
                          const std::string& bytes) {
    auto c = connected();
    c->send_json(
        msg("upload_fx", {{"name", name}, {"filename", filename}, {"data", base64(bytes)}}));
    EXPECT_EQ(Json::parse(c->text()).value("name", ""), name) << filename;
  };
  start(false, false);
  upload(boom, "kick.wav", "boom");
  upload(kik, "kick.wav", "kik");
  upload("kick", "a.wav", "kick 1");
  upload("kick", "A.wav", "kick 2");
  upload("z", "z.", "z 1");
  bridge->stop();
  bridge = std::make_unique<Program>(dir.parent_path() / "orvane_demo_bridge", [] {
    ChildProcess::Options o;
    o.env = {{"ORVANE_DEMO_TOKEN", TOKEN}};
    return o;
  }());
  ASSERT_TRUE(bridge->wait_for("Waiting for the Orvane chat to connect"));
  upload(kik, "Kick.wav", "kik again");
  upload("kick", "a.wav", "kick 3");
  upload("z", "z..", "z 2");
  upload("z", "Z", "z 3");

  std::map<std::string, std::string> on_disk;
  for (const auto& e : fs::directory_iterator(dir)) {
    on_disk[e.path().filename().string()] = orvane::test::read_file(e.path());
  }
  // Each hash is the first 16 hex digits of the effect name's SHA-1 (`printf '%s' NAME | sha1sum`).
  EXPECT_EQ(on_disk,
            (std::map<std::string, std::string>{{"_____kick.wav", "an earlier version's"},
                                                {"___+ddd47fe76b66125c__kick.wav", "boom"},
                                                {"___+56e70c0aaff0fc00__kick.wav", "kik again"},
                                                {"kick__a.wav", "kick 3"},
                                                {"z__z", "z 3"}}));
}

// An upload tried while the bridge has no descriptor to spare fails with that, and decides
// nothing: once descriptors are free again, uploads land beside the programs, and none in the
// user's data folder.
TEST_F(Services, ATransientFailureDoesNotMoveTheUploadFolder) {
#ifdef __SANITIZE_ADDRESS__
  // Out of descriptors, UBSan's vptr check cannot read the memory it checks and stops the bridge
  // inside the standard library's shared pointers, which says nothing of the upload folder.
  GTEST_SKIP() << "the sanitizer build cannot run out of descriptors";
#endif
  const fs::path data = here.path() / "data";
  start(false, false, data.string());
  auto c = connected();
  const auto pid = static_cast<pid_t>(bridge->pid());
  // The lowest descriptor number the bridge has free: as its limit, no file can be opened.
  std::set<int> open;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& e : fs::directory_iterator(fds)) open.insert(std::stoi(e.path().filename()));
  int lowest_free = 0;
  while (open.count(lowest_free)) ++lowest_free;
  rlimit before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
  rlimit starved = before;
  starved.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &starved, nullptr), 0);

  c->send_json(msg("upload_fx", {{"name", "Riser"}, {"filename", "r.wav"}, {"data", "b2s="}}));
  const Json failed = Json::parse(c->text());
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
  EXPECT_NE(failed.value("error", "").find("Too many open files"), std::string::npos) << failed;

  c->send_json(msg("upload_fx", {{"name", "Riser"}, {"filename", "r.wav"}, {"data", "b2s="}}));
  EXPECT_EQ(c->text(), R"({"type": "uploaded", "ok": true, "name": "Riser"})");
  EXPECT_EQ(orvane::test::read_file(here.path() / "bin" / "uploaded_fx" /
                                    "Riser+d7dde2bb587d13f2__r.wav"),
            "ok");
  EXPECT_FALSE(fs::exists(data / "orvane-demo" / "uploaded_fx"));
}

TEST_F(Services, ScanWithoutTheClassifierSaysWhy) {
  start(false);
  auto c = connected();
  c->send_json(msg("scan"));
  const Json answer = Json::parse(c->text());
  ASSERT_EQ(answer.size(), 2u) << answer;
  EXPECT_EQ(answer["type"], "scanned");
  const std::string error = answer.value("error", "");
  EXPECT_EQ(error, "session_map import failed: " +
                       (here.path() / "desktop_app" / "session_map.so").string() +
                       ": cannot open shared object file: No such file or directory");
  // Live was never asked, and the chat goes on.
  EXPECT_EQ(orvane::test::read_file(here.path() / "record.txt"), "");
  c->send_json(msg("hello"));
  EXPECT_EQ(c->text(), R"({"type": "ready"})");
}

TEST_F(Services, LiveAbsent) {
  start(true, false);
  auto c = connected();
  c->send_json(msg("scan"));
  EXPECT_EQ(c->text(), R"({"type": "scanned", "error": "Ableton not reachable on port 9001 )"
                       R"(\u2014 open it with the Orvane remote script."})");
  c->send_json(msg("build_arrangement"));
  EXPECT_EQ(c->text(), R"({"type": "error", "msg": "Ableton not reachable on :9001"})");
  c->send_json(msg("hello"));
  EXPECT_EQ(c->text(), R"({"type": "ready"})");
}

}  // namespace
}  // namespace orvane::chat::test
