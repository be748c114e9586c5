// orvane_demo_bridge with several chats asking to change Live at once, on its fixed ports inside
// a private network namespace, the simulator playing Live on 9001: a chat that stops reading holds
// up no one else, and chats that leave while they wait take their jobs with them. The builders
// are small scripts: one waits for a gate file, one floods its chat with lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "support/harness.h"
#include "support/raw_client.h"

namespace orvane::chat::test {

using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;
using orvane::test::Program;
using orvane::test::TempDir;

const std::string TOKEN = "turns-test";

Json msg(const std::string& type, Json fields = Json::object()) {
  Json m{{"token", TOKEN}, {"type", type}};
  for (const auto& [k, v] : fields.items()) m[k] = v;
  return m;
}

std::string progress(const std::string& line) {
  return to_wire(Json{{"type", "progress"}, {"line", line}});
}

std::string waiting(int ahead) {
  return progress(ahead == 1 ? "waiting for Live: 1 job is ahead of this one…"
                             : "waiting for Live: " + std::to_string(ahead) +
                                   " jobs are ahead of this one…");
}

// A plan whose arrangement talks to Live: one section and one effect.
const Json PLAN = Json::parse(R"({"sections": [{"bars": 1}], "fx": [{"name": "none", "bar": 1}]})");

class BridgeTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = here.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(orvane::test::bin_dir() / "orvane_demo_bridge", bin / "orvane_demo_bridge");
    // The hip-hop builder holds its turn until the gate opens (a minute at most).
    builder("build_hiphop_beat",
            "echo '  Drums'\ni=0\nwhile [ ! -e " + gate().string() +
                " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\necho Done.\n");
    // The Afro-Latin one writes 20 MB of narration at once.
    builder("build_afro_latin_loop",
            "yes '  " + std::string(240, 'x') + "' | head -n 80000\necho Done.\n");

    ChildProcess::Options o;
    o.args = {"--record", record().string()};
    sim = std::make_unique<Program>(orvane::test::bin_dir() / "orvane_live_sim", o);
    ASSERT_TRUE(sim->wait_for("listening"));
    ChildProcess::Options options;
    options.env = {{"ORVANE_DEMO_TOKEN", TOKEN}, {"ORVANE_LANG", "en"}};
    bridge = std::make_unique<Program>(bin / "orvane_demo_bridge", options);
    ASSERT_TRUE(bridge->wait_for("Waiting for the Orvane chat to connect"));
  }

  void builder(const std::string& name, const std::string& body) {
    const fs::path file = here.path() / "bin" / name;
    orvane::test::write_file(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
  }
  fs::path gate() const { return here.path() / "gate"; }
  fs::path record() const { return here.path() / "record.txt"; }

  // The simulator's connections that received a command.
  std::set<std::string> live_connections() {
    std::set<std::string> ids;
    const std::string text = fs::exists(record()) ? orvane::test::read_file(record()) : "";
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      if (!line.empty()) ids.insert(line.substr(0, line.find('\t')));
      at = end + 1;
    }
    return ids;
  }

  static std::unique_ptr<RawClient> connected() {
    auto c = std::make_unique<RawClient>(9011);
    EXPECT_EQ(c->handshake(), SAMPLE_RESPONSE);
    return c;
  }

  // The chat's messages up to and including the first that is not "progress".
  static std::vector<std::string> until_end(RawClient& c, std::chrono::milliseconds each = 30s) {
    std::vector<std::string> got;
    do {
      got.push_back(c.text(each));
    } while (got.back().starts_with(R"({"type": "progress")"));
    return got;
  }

  TempDir here;
  std::unique_ptr<Program> sim;
  std::unique_ptr<Program> bridge;
};

TEST_F(BridgeTurns, AChatThatNeverReadsHoldsUpNoOtherBuild) {
  const auto silent = connected();
  const int small = 4096;
  ::setsockopt(static_cast<int>(silent->fd()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(silent->send_json(msg("build", {{"kind", "afrolatin"}})));
  // Its build has the turn once its first line is on the way (looked at, not read).
  pollfd ready{static_cast<int>(silent->fd()), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
  orvane::test::write_file(gate(), "");

  const auto other = connected();
  ASSERT_TRUE(other->send_json(msg("build", {{"kind", "hiphop"}})));
  const auto got = until_end(*other);
  EXPECT_EQ(got.back(), R"({"type": "done", "kind": "hiphop"})");
  EXPECT_EQ(std::count(got.begin(), got.end(), progress("  Drums")), 1);
  // The silent chat is ended for letting its answers pile up, and logged as closed.
  EXPECT_TRUE(bridge->wait_for("  chat not reading: " + silent->address(), 40s));
  EXPECT_TRUE(bridge->wait_for("  client closed: " + silent->address(), 10s));
}

TEST_F(BridgeTurns, ChatsThatLeaveWhileWaitingSendNothingToLive) {
  const auto holder = connected();
  ASSERT_TRUE(holder->send_json(msg("build", {{"kind", "hiphop"}})));
  EXPECT_EQ(holder->text(), progress("starting hiphop…"));
  EXPECT_EQ(holder->text(), progress("  Drums"));

  // Eight arrangements wait behind the build, each told how many are ahead of it; the first three
  // chats will leave. A ninth is refused at once and keeps its connection.
  std::vector<std::unique_ptr<RawClient>> line;
  for (int i = 1; i <= 8; ++i) {
    line.push_back(connected());
    ASSERT_TRUE(line.back()->send_json(msg("build_arrangement", {{"plan", PLAN}})));
    EXPECT_EQ(line.back()->text(), waiting(i)) << i;
  }
  const auto refused = connected();
  ASSERT_TRUE(refused->send_json(msg("build_arrangement", {{"plan", PLAN}})));
  EXPECT_EQ(refused->text(), to_wire(Json{{"type", "error"},
                                          {"msg",
                                           "Live is busy: 8 jobs are waiting for it already; try "
                                           "again when one has ended"}}));
  ASSERT_TRUE(refused->send_json(msg("hello")));
  EXPECT_EQ(refused->text(), R"({"type": "ready"})");

  // All but the fourth leave: three by closing bare, the rest with a Close frame first.
  for (int i = 0; i < 8; ++i) {
    if (i == 3) continue;
    if (i > 3) line[i]->send(client_frame(8, ""));
    line[i]->close();
  }
  // Their places are given up: a chat that asks now is told of the build and the one that
  // stayed only (each one that asks too early leaves the line again at once).
  std::string told;
  for (int tries = 0; tries < 40 && told != waiting(2); ++tries) {
    std::this_thread::sleep_for(250ms);
    const auto late = connected();
    ASSERT_TRUE(late->send_json(msg("build_arrangement", {{"plan", PLAN}})));
    told = late->text();
  }
  EXPECT_EQ(told, waiting(2));

  orvane::test::write_file(gate(), "");
  EXPECT_EQ(until_end(*holder).back(), R"({"type": "done", "kind": "hiphop"})");
  const auto stayed = until_end(*line[3]);
  EXPECT_EQ(stayed.back(), R"({"type": "done"})");
  // Only the arrangement whose chat stayed reached Live.
  EXPECT_EQ(live_connections().size(), 1u);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(live_connections().size(), 1u);
}

// Chats whose builds wait their turn and that then leave, whatever they sent before leaving, take
// their builds with them: nothing reaches Live for them, neither the build nor a scan. The chat
// that stays has its build run, and what it sent while the build waited is answered after it, in
// order.
TEST_F(BridgeTurns, BuildsOfChatsThatLeaveWhileWaitingNeverRun) {
  // The mix is the real builder: it reaches Live over one connection of its own.
  fs::copy_file(orvane::test::bin_dir() / "build_hiphop_round2",
                here.path() / "bin" / "build_hiphop_round2");
  const Json mix = msg("build", {{"kind", "hiphop_mix"}});
  const auto holder = connected();
  ASSERT_TRUE(holder->send_json(msg("build", {{"kind", "hiphop"}})));
  EXPECT_EQ(holder->text(), progress("starting hiphop…"));
  EXPECT_EQ(holder->text(), progress("  Drums"));

  struct Leaver {
    const char* sends;  // after its build is in line
    std::string before;
    enum { BARE, CLOSE_FRAME, RESET } leaves;
  };
  const std::string ping = client_frame(9, "still there?");
  const Leaver leavers[] = {
      {"a hello", client_frame(1, msg("hello").dump()), Leaver::BARE},
      {"a scan", client_frame(1, msg("scan").dump()), Leaver::CLOSE_FRAME},
      {"a ping", ping, Leaver::BARE},
      {"a hello and a ping", client_frame(1, msg("hello").dump()) + ping, Leaver::RESET},
      {"nothing", "", Leaver::CLOSE_FRAME},
  };
  std::vector<std::unique_ptr<RawClient>> line;
  for (const auto& l : leavers) {
    line.push_back(connected());
    ASSERT_TRUE(line.back()->send_json(mix));
    EXPECT_EQ(line.back()->text(), waiting(static_cast<int>(line.size()))) << l.sends;
  }
  std::vector<std::string> gone;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const Leaver& l = leavers[i];
    RawClient* c = line[i].get();
    std::string last = l.before;
    if (l.leaves == Leaver::CLOSE_FRAME) last += client_frame(8, "");
    if (!last.empty()) ASSERT_TRUE(c->send(last));
    if (l.leaves == Leaver::RESET) {
      const linger hard{1, 0};
      ::setsockopt(static_cast<int>(c->fd()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    gone.push_back(c->address());
    c->close();
  }
  // One more sends its build with a Close frame in the same write.
  {
    const auto c = connected();
    ASSERT_TRUE(c->send(client_frame(1, mix.dump()) + client_frame(8, "")));
    gone.push_back(c->address());
    EXPECT_TRUE(c->closed_by_peer());
  }
  // Each gives its place up and its connection ends, while the holder still holds the turn.
  for (const auto& address : gone) {
    EXPECT_TRUE(bridge->wait_for("  client closed: " + address, 10s)) << address;
  }

  const auto stayer = connected();
  ASSERT_TRUE(stayer->send_json(mix));
  EXPECT_EQ(stayer->text(), waiting(1));
  ASSERT_TRUE(stayer->send_json(msg("hello")));
  ASSERT_TRUE(stayer->send(ping));
  orvane::test::write_file(gate(), "");
  EXPECT_EQ(until_end(*holder).back(), R"({"type": "done", "kind": "hiphop"})");
  EXPECT_EQ(until_end(*stayer).back(), R"({"type": "done", "kind": "hiphop_mix"})");
  EXPECT_EQ(stayer->text(), R"({"type": "ready"})");
  const auto pong = stayer->frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->first, 0x8A);
  EXPECT_EQ(pong->payload, "still there?");
  // Only the staying chat's build reached Live.
  EXPECT_EQ(live_connections().size(), 1u);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(live_connections().size(), 1u);
}

}  // namespace
}  // namespace orvane::chat::test
