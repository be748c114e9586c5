// The application without a graphical session, run as a user would inside a private network
// namespace: builds in its own process for chats on 9011 against the simulator on 9001, and the
// status poll on standard output.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/config.h"
#include "support/harness.h"
#include "support/raw_client.h"
#include "support/ws_client.h"

namespace orvane::test {

using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;

const std::string WAITING = "\u23f3  Waiting for Ableton\u2026";
const std::string CONNECTED = std::string("\u2705  Connected \u2014 open ") + SITE_HOST + "/demo";

// The hip-hop beat's lines in English, blank lines left out.
const std::vector<std::string> HIPHOP_EN = {
    "  + Drums  (808 Core Kit.adg)",
    "  + Bass   (808 Drifter.adg)",
    "Drums + Bass laid down \u2014 A minor, 88 BPM, 4 bars.",
    "  Dropping the Choir in...",
    "  Hold on - the Choir is originally in Dm, but the bass I wrote is in Am.",
    "  Dropping it 5 semitones so it sits in key...",
    "  There - the Choir is now in Am, right in key. \u2705",
    "  + Top Loop",
    "Hip Hop beat built \u2014 Am, 88 BPM, 4-bar loop (Arrangement).",
    std::string(
        "That's the demo \u2014 instant, free, no AI. The real thing \u2014 your genre dialed "
        "in, pro mix & master, full arrangements \u2014 is Orvane CI, the producer's brain. "
        "-> ") +
        SITE_HOST,
};

Json progress(const std::string& line) { return Json{{"type", "progress"}, {"line", line}}; }
Json error(const std::string& msg) { return Json{{"type", "error"}, {"msg", msg}}; }

using Env = std::vector<std::pair<std::string, std::string>>;

// The application, with a data folder of its own (its one-instance lock lies there) unless
// `env` names one.
struct App {
  explicit App(Env env = {}, std::vector<std::string> args = {})
      : program(bin_dir() / "orvane_app_x", options(std::move(env), dir.path(), std::move(args))) {}

  static ChildProcess::Options options(Env env, const fs::path& dir,
                                       std::vector<std::string> args) {
    ChildProcess::Options o;
    o.args = std::move(args);
    o.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_DATA_HOME", (dir / "data").string()}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.stderr_file = dir / "stderr";
    return o;
  }
  std::string stderr_text() { return read_file(dir.path() / "stderr"); }
  // Waits for the status line `text` at or after line `from`; its index.
  std::optional<std::size_t> status(const std::string& text, std::chrono::milliseconds limit,
                                    std::size_t from = 0) {
    return program.wait_line([&](const std::string& l) { return l == text; }, limit, from);
  }

  TempDir dir;
  Program program;
};

struct Sim {
  Sim() : program(bin_dir() / "orvane_live_sim", options(record)) {
    EXPECT_TRUE(program.wait_for("listening on 127.0.0.1:9001"));
  }
  static ChildProcess::Options options(const TempDir& record) {
    ChildProcess::Options o;
    o.args = {"--record", (record.path() / "record").string()};
    return o;
  }
  // The command lines received, as (connection, line), in arrival order.
  std::vector<std::pair<std::string, std::string>> commands() {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(read_file(record.path() / "record"));
    for (std::string l; std::getline(in, l);) {
      const auto tab = l.find('\t');
      if (tab != std::string::npos) out.emplace_back(l.substr(0, tab), l.substr(tab + 1));
    }
    return out;
  }
  TempDir record;
  Program program;
};

TEST(HeadlessApp, UnknownKindsAreRefusedWordForWord) {
  App app;
  ASSERT_TRUE(wait_for_port(9011));
  ChatClient chat;
  const std::vector<std::pair<Json, std::string>> cases = {
      {"HipHop", "unknown build: HipHop"},
      {"HIPHOP", "unknown build: HIPHOP"},
      {" hiphop", "unknown build:  hiphop"},
      {"hiphop ", "unknown build: hiphop "},
      {"", "unknown build: "},
      {7, "unknown build: 7"},
      {nullptr, "unknown build: null"},
      {false, "unknown build: false"},
      {"hiphop_mix\n", "unknown build: hiphop_mix\n"},
  };
  for (const auto& [kind, msg] : cases) {
    chat.send({{"type", "build"}, {"kind", kind}});
    EXPECT_EQ(chat.next(), error(msg)) << kind.dump();
  }
  chat.send({{"type", "build"}});
  EXPECT_EQ(chat.next(), error("unknown build: "));
  // Nothing else was sent in between: the next answer is the hello's.
  chat.send({{"type", "hello"}});
  EXPECT_EQ(chat.next(), Json({{"type", "ready"}}));

  app.program.signal(SIGTERM);
  EXPECT_EQ(app.program.wait_exit(10s), 0);
}

TEST(HeadlessApp, AnUnreachableDisplayFallsBackToHeadless) {
  App app(Env{{"DISPLAY", ":77"}});
  EXPECT_TRUE(app.status(WAITING, 10s));
  ASSERT_TRUE(wait_for_port(9011));
  ChatClient chat;
  chat.send({{"type", "hello"}});
  EXPECT_EQ(chat.next(), Json({{"type", "ready"}}));
  app.program.signal(SIGTERM);
  EXPECT_EQ(app.program.wait_exit(10s), 0);
}

TEST(HeadlessApp, WithoutLiveABuildSendsOnlyTheSystemsError) {
  App app;
  ASSERT_TRUE(wait_for_port(9011));
  EXPECT_TRUE(app.status(WAITING, 10s));
  ChatClient chat;
  chat.send({{"type", "build"}, {"kind", "hiphop"}});
  EXPECT_EQ(chat.until_final(), std::vector<Json>{error("Connection refused")});
  chat.send({{"type", "hello"}});
  EXPECT_EQ(chat.next(), Json({{"type", "ready"}}));
}

TEST(HeadlessApp, HipHopBuildStreamsEachLineThenDone) {
  Sim sim;
  App app(Env{{"ORVANE_LANG", "en"}});
  ASSERT_TRUE(wait_for_port(9011));
  ChatClient chat;
  chat.send({{"type", "build"}, {"kind", "hiphop"}});
  std::vector<Json> want;
  for (const auto& l : HIPHOP_EN) want.push_back(progress(l));
  want.push_back(Json{{"type", "done"}, {"kind", "hiphop"}});
  EXPECT_EQ(chat.until_final(), want);

  // The build reached the simulator, and the poller saw it too.
  const auto commands = sim.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_NE(commands[0].second.find(R"({"action": "get_session_info")"), std::string::npos);
  EXPECT_TRUE(app.status(CONNECTED, 10s));
  // Builder lines go to the chat only, never to the program's own output.
  for (const auto& l : app.program.lines()) EXPECT_EQ(l.find("Drums"), std::string::npos) << l;
}

TEST(HeadlessApp, TwoChatsBuildInTurnAndEachGetsOnlyItsOwnLines) {
  Sim sim;
  App app(Env{{"ORVANE_LANG", "en"}});
  ASSERT_TRUE(wait_for_port(9011));
  ChatClient beat, mix;
  beat.send({{"type", "build"}, {"kind", "hiphop"}});
  // The mix is asked for while the beat is between its first line and its narrated pauses.
  const auto first = beat.next(20s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, progress(HIPHOP_EN[0]));
  mix.send({{"type", "build"}, {"kind", "hiphop_mix"}});

  std::vector<Json> mix_got;
  std::thread reader([&] { mix_got = mix.until_final(); });
  std::vector<Json> beat_got = beat.until_final();
  reader.join();
  beat_got.insert(beat_got.begin(), *first);

  std::vector<Json> want;
  for (const auto& l : HIPHOP_EN) want.push_back(progress(l));
  want.push_back(Json{{"type", "done"}, {"kind", "hiphop"}});
  EXPECT_EQ(beat_got, want);
  ASSERT_FALSE(mix_got.empty());
  EXPECT_EQ(mix_got.back(), Json({{"type", "done"}, {"kind", "hiphop_mix"}}));
  EXPECT_GT(mix_got.size(), 1u);
  for (const auto& m : mix_got) {
    for (const auto& l : HIPHOP_EN) EXPECT_NE(m.value("line", ""), l);
  }

  // Both builds talked to the simulator over connections of their own, but in turn: the mix,
  // asked for while the beat ran, sent nothing to Live until the beat had ended, so neither
  // build's tracks were addressed by the other.
  const auto commands = sim.commands();
  ASSERT_FALSE(commands.empty());
  const std::string beat_conn = commands.front().first;
  std::size_t first_mix = commands.size(), last_beat = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].first == beat_conn)
      last_beat = i;
    else if (first_mix == commands.size())
      first_mix = i;
  }
  EXPECT_LT(first_mix, commands.size());
  EXPECT_GT(first_mix, last_beat);
}

// Chats whose builds wait behind the beat and that then leave, whatever they sent before leaving,
// have nothing sent to Live for them: the in-process runner gives their turns up too.
TEST(HeadlessApp, BuildsOfChatsThatLeaveWhileWaitingNeverRun) {
  using chat::test::client_frame;
  using chat::test::RawClient;
  Sim sim;
  App app(Env{{"ORVANE_LANG", "en"}, {"ORVANE_DEMO_TOKEN", "leave-test"}});
  ASSERT_TRUE(wait_for_port(9011));
  const auto message = [](const std::string& type, const std::string& kind = "") {
    Json m{{"token", "leave-test"}, {"type", type}};
    if (!kind.empty()) m["kind"] = kind;
    return client_frame(1, m.dump());
  };
  const auto connected = [] {
    auto c = std::make_unique<RawClient>(9011);
    EXPECT_TRUE(c->handshake().starts_with("HTTP/1.1 101"));
    return c;
  };
  const auto beat = connected();
  ASSERT_TRUE(beat->send(message("build", "hiphop")));
  EXPECT_EQ(beat->text(20s), to_wire(progress(HIPHOP_EN[0])));

  // Each leaver's build is in line (it was told so) before it sends more and leaves.
  const std::pair<std::string, bool> leavers[] = {
      {message("hello"), false},
      {message("scan"), true},
      {client_frame(9, "still there?"), false},
  };
  std::vector<std::unique_ptr<RawClient>> line;
  for (const auto& leaver : leavers) {
    line.push_back(connected());
    ASSERT_TRUE(line.back()->send(message("build", "hiphop_mix")));
    const std::size_t ahead = line.size();
    EXPECT_EQ(
        line.back()->text(),
        to_wire(progress(ahead == 1 ? std::string("waiting for Live: 1 job is ahead of this one…")
                                    : "waiting for Live: " + std::to_string(ahead) +
                                          " jobs are ahead of this one…")));
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto& [before, close_frame] = leavers[i];
    ASSERT_TRUE(line[i]->send(before + (close_frame ? client_frame(8, "") : "")));
    line[i]->close();
  }
  const auto together = connected();
  ASSERT_TRUE(together->send(message("build", "hiphop_mix") + client_frame(8, "")));
  EXPECT_TRUE(together->closed_by_peer());

  std::vector<std::string> got;
  do {
    got.push_back(beat->text(40s));
  } while (got.back().starts_with(R"({"type": "progress")"));
  EXPECT_EQ(got.back(), R"({"type": "done", "kind": "hiphop"})");
  std::this_thread::sleep_for(1s);
  // Every command Live received came on the beat's one connection.
  const auto commands = sim.commands();
  ASSERT_FALSE(commands.empty());
  for (const auto& [connection, line_text] : commands) {
    EXPECT_EQ(connection, commands.front().first) << line_text;
  }
}

TEST(HeadlessApp, BusyChatPortIsReportedWhileTheStatusPollGoesOn) {
  Listener taken(9011);
  App app;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (app.stderr_text().empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(app.stderr_text(), "bridge error: Address already in use\n");

  // One probe takes at most a second and passes are three seconds apart.
  const auto poll = 3s + 1s + 3s;
  const auto waiting = app.status(WAITING, 10s);
  ASSERT_TRUE(waiting);
  std::size_t connected;
  {
    Sim sim;
    const auto seen = app.status(CONNECTED, poll, *waiting);
    ASSERT_TRUE(seen);
    connected = *seen;
  }
  EXPECT_TRUE(app.status(WAITING, poll, connected));

  app.program.signal(SIGINT);
  EXPECT_EQ(app.program.wait_exit(10s), 0);
  EXPECT_EQ(app.stderr_text(), "bridge error: Address already in use\n");
}

TEST(HeadlessApp, ASecondStartEndsAtOnceAndTheFirstKeepsServing) {
  TempDir home;
  const Env same_user{{"XDG_DATA_HOME", home.path().string()}};
  App first(same_user);
  ASSERT_TRUE(wait_for_port(9011));
  EXPECT_TRUE(first.status(WAITING, 10s));
  {
    App second(same_user);
    EXPECT_EQ(second.program.wait_exit(10s), 0);
    EXPECT_EQ(second.program.lines(), std::vector<std::string>{"Orvane Demo is already running."});
    EXPECT_EQ(second.stderr_text(), "");
  }
  ChatClient chat;
  chat.send({{"type", "hello"}});
  EXPECT_EQ(chat.next(), Json({{"type", "ready"}}));
  EXPECT_EQ(first.stderr_text(), "");  // no second listener ever tried the port

  // A first copy that dies without letting go (its lock file stays behind) blocks no one.
  first.program.signal(SIGKILL);
  first.program.wait_exit(10s);
  EXPECT_TRUE(fs::exists(home.path() / "orvane-demo" / "orvane_app_x.lock"));
  App next(same_user);
  EXPECT_TRUE(next.status(WAITING, 10s));
  ASSERT_TRUE(wait_for_port(9011));
  next.program.signal(SIGTERM);
  EXPECT_EQ(next.program.wait_exit(10s), 0);
}

// The demo page's link starts the application and nothing in it is used: not its words as options
// of the application or its toolkit, nor as a setting. A second start by link ends at once, and
// any other command line is ignored.
TEST(HeadlessApp, ALinkOnlyStartsTheApplication) {
  TempDir home;
  const Env same_user{{"XDG_DATA_HOME", home.path().string()}};
  const std::string link =
      "orvane-demo://start?ORVANE_DEMO_TOKEN=evil&ORVANE_LANG=he \"-platform\" offscreen";
  {
    App first(same_user, {link});
    ASSERT_TRUE(wait_for_port(9011));
    EXPECT_TRUE(first.status(WAITING, 10s));
    EXPECT_EQ(first.program.lines().front(), "Started by the page's link.");
    {
      App second(same_user, {"ORVANE-DEMO:" + std::string(20000, '%')});
      EXPECT_EQ(second.program.wait_exit(10s), 0);
      EXPECT_EQ(second.program.lines(),
                std::vector<std::string>{"Orvane Demo is already running."});
    }
    ChatClient chat;  // with the built-in token
    chat.send({{"type", "hello"}});
    EXPECT_EQ(chat.next(), Json({{"type", "ready"}}));
    first.program.signal(SIGTERM);
    EXPECT_EQ(first.program.wait_exit(10s), 0);
    EXPECT_EQ(first.stderr_text(), "");
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-platform", "offscreen"},
                                               {"orvane-demo:", "--help"},
                                               {"--help"}}) {
    App other(same_user, args);
    EXPECT_TRUE(other.status(WAITING, 10s)) << args[0];
    ASSERT_TRUE(wait_for_port(9011));
    const auto lines = other.program.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Started by the page's link."), 0) << args[0];
    other.program.signal(SIGTERM);
    EXPECT_EQ(other.program.wait_exit(10s), 0) << args[0];
  }
}

}  // namespace
}  // namespace orvane::test
