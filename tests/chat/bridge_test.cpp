// orvane_demo_bridge as a user runs it, on its fixed port inside a private network namespace,
// seen through raw sockets: the bytes on the wire and the lines it logs. The program is copied
// into a temporary folder with small builder programs beside it, since it starts builders from
// its own folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "net/frames.h"
#include "net/server.h"
#include "support/harness.h"
#include "support/raw_client.h"

namespace orvane::chat::test {

using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;
using orvane::test::Program;
using orvane::test::TempDir;

constexpr int PORT = 9011;
const std::string TOKEN = "beat-test";

void builder(const fs::path& dir, const std::string& program, const std::string& body) {
  orvane::test::write_file(dir / program, "#!/bin/sh\n" + body);
  fs::permissions(dir / program, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(orvane::test::bin_dir() / "orvane_demo_bridge",
                  here.path() / "orvane_demo_bridge");
    builder(
        here.path(), "build_hiphop_beat",
        "echo '  Drums \xe2\x80\x94 808 kit'\necho\nprintf '  Bass\\r\\n'\necho 'Beat ready.'\n");
    // Waits (up to 60 s) for the test to create the file "go" in its folder.
    builder(here.path(), "build_afro_latin_loop",
            "echo '  waiting'\ni=0\n"
            "while [ ! -e go ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
            "for n in $(seq 1 50); do echo \"  line $n\"; done\n");
  }

  // Starts the bridge and waits for its banner.
  void start(std::vector<std::pair<std::string, std::string>> env = {
                 {"ORVANE_DEMO_TOKEN", TOKEN}}) {
    ChildProcess::Options options;
    options.env = std::move(env);
    bridge = std::make_unique<Program>(here.path() / "orvane_demo_bridge", options);
    ASSERT_TRUE(bridge->wait_for("Waiting for the Orvane chat to connect"));
  }

  // Waits for the log line `line` exactly.
  bool logged(const std::string& line, std::chrono::milliseconds limit = 10s) {
    return bridge->wait_line([&](const std::string& l) { return l == line; }, limit).has_value();
  }
  bool ever_logged_prefix(const std::string& prefix) {
    for (const auto& l : bridge->lines()) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }

  // A client through its handshake.
  std::unique_ptr<RawClient> connected(const char* origin = nullptr) {
    auto c = std::make_unique<RawClient>(PORT);
    EXPECT_EQ(c->handshake(origin), SAMPLE_RESPONSE);
    return c;
  }

  static Json msg(const std::string& type, Json fields = Json::object()) {
    Json m{{"token", TOKEN}, {"type", type}};
    for (const auto& [k, v] : fields.items()) m[k] = v;
    return m;
  }

  TempDir here;
  std::unique_ptr<Program> bridge;
};

const std::string READY = R"({"type": "ready"})";

TEST_F(Bridge, BannerThenByeOnCtrlC) {
  start();
  auto c = connected();
  // The connection's thread logs it; Ctrl+C comes after that line, as a user's would.
  ASSERT_TRUE(bridge->wait_for("  client connected:"));
  bridge->signal(SIGINT);
  EXPECT_EQ(bridge->wait_exit(), 0);
  const auto lines = bridge->lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Orvane Demo bridge \u2014 ws://127.0.0.1:9011");
  EXPECT_EQ(lines[1], "Builders: hiphop, afrolatin, hiphop_mix, afrolatin_mix, afrolatin_fx");
  EXPECT_EQ(lines[2], "Waiting for the Orvane chat to connect\u2026 (Ctrl+C to stop)");
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "bye");
  // The listener is gone with it.
  EXPECT_THROW(RawClient{PORT}, std::system_error);
}

TEST_F(Bridge, PortTakenIsReportedWithoutBanner) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(PORT);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  Program p(here.path() / "orvane_demo_bridge");
  EXPECT_EQ(p.wait_exit(), 1);
  ::close(fd);
  const auto lines = p.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("bridge error: ")) << lines[0];
  EXPECT_NE(lines[0].find("Address already in use"), std::string::npos) << lines[0];
}

TEST_F(Bridge, HandshakeAndConnectionLogLines) {
  start();
  {
    RawClient c(PORT);
    EXPECT_EQ(c.handshake("http://localhost:5173"), SAMPLE_RESPONSE);
    EXPECT_TRUE(logged("  client connected: " + c.address()));
    const std::string addr = c.address();
    c.close();
    EXPECT_TRUE(logged("  client closed: " + addr));
  }
  {
    // A request that arrives in pieces is collected until its blank line.
    RawClient c(PORT);
    const std::string req = ws_request(nullptr);
    for (std::size_t i = 0; i < req.size(); i += 9) {
      c.send(req.substr(i, 9));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(c.read_exact(SAMPLE_RESPONSE.size()), SAMPLE_RESPONSE);
  }
}

TEST_F(Bridge, RefusedHandshakes) {
  start();
  {
    // "null" is refused like any Origin the bridge does not know.
    RawClient c(PORT);
    c.send(ws_request("null"));
    std::string got;
    EXPECT_TRUE(c.closed_by_peer(10s, &got));
    EXPECT_EQ(got, "HTTP/1.1 403 Forbidden\r\n\r\n");
    EXPECT_TRUE(logged("  rejected Origin: null"));
    EXPECT_TRUE(logged("  client closed: " + c.address()));
  }
  const std::string pad_head = "GET / HTTP/1.1\r\nSec-WebSocket-Key: " + SAMPLE_KEY + "\r\nX-Pad: ";
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"no key, Origin refused",
       "GET / HTTP/1.1\r\nUpgrade: websocket\r\nOrigin: https://evil.example\r\n\r\n"},
      {"65537 bytes", pad_head + std::string(65537 - pad_head.size() - 4, 'p') + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    RawClient client(PORT);
    client.send(c.request);
    std::string got;
    EXPECT_TRUE(client.closed_by_peer(10s, &got)) << c.what;
    EXPECT_EQ(got, "") << c.what;
    EXPECT_TRUE(logged("  client closed: " + client.address())) << c.what;
    EXPECT_FALSE(ever_logged_prefix("  client connected: " + client.address())) << c.what;
  }
  EXPECT_FALSE(ever_logged_prefix("  rejected Origin: https://evil.example"));

  RawClient exact(PORT);
  exact.send(pad_head + std::string(65536 - pad_head.size() - 4, 'p') + "\r\n\r\n");
  EXPECT_EQ(exact.read_exact(SAMPLE_RESPONSE.size()), SAMPLE_RESPONSE);
}

TEST_F(Bridge, DoubledOrOddlySpacedOriginsAreRefusedAndLoggedEscaped) {
  start();
  const struct {
    std::string origin_lines;  // header lines, each ending in CR LF
    const char* logged;        // the "  rejected Origin: " line; nullptr: the handshake passes
  } cases[] = {
      {"Origin: http://localhost\r\nOrigin: https://evil.example\r\n",
       "  rejected Origin: http://localhost, https://evil.example"},
      {"Origin: http://localhost\r\norigin: http://localhost\r\n",
       "  rejected Origin: http://localhost, http://localhost"},
      {"Origin: \t http://localhost \t\r\n", nullptr},
      {"Origin: \vhttp://localhost\r\n", "  rejected Origin: \\x0bhttp://localhost"},
      {"Origin: http://localhost\f\r\n", "  rejected Origin: http://localhost\\x0c"},
      {"Origin: http://localhost\xa0\r\n", "  rejected Origin: http://localhost\u00a0"},
      {"Origin: x\n  client connected: 127.0.0.1:1\r\n",
       "  rejected Origin: x\\x0a  client connected: 127.0.0.1:1"},
      {"Origin: \x1b[2J\x9b"
       "31mred\rx\x7f\r\n",
       "  rejected Origin: \\x1b[2J\\x9b31mred\\x0dx\\x7f"},
      {"Origin: a\\x1b\r\n", "  rejected Origin: a\\\\x1b"},
  };
  for (const auto& c : cases) {
    RawClient client(PORT);
    client.send("GET / HTTP/1.1\r\nSec-WebSocket-Key: " + SAMPLE_KEY + "\r\n" + c.origin_lines +
                "\r\n");
    if (!c.logged) {
      EXPECT_EQ(client.read_exact(SAMPLE_RESPONSE.size()), SAMPLE_RESPONSE) << c.origin_lines;
      continue;
    }
    std::string got;
    EXPECT_TRUE(client.closed_by_peer(10s, &got)) << c.origin_lines;
    EXPECT_EQ(got, "HTTP/1.1 403 Forbidden\r\n\r\n") << c.origin_lines;
    EXPECT_TRUE(logged(c.logged)) << c.logged;
    EXPECT_TRUE(logged("  client closed: " + client.address())) << c.logged;
  }
  // No line was forged, and no raw control character reached the log.
  EXPECT_FALSE(ever_logged_prefix("  client connected: 127.0.0.1:1"));
  for (const auto& l : bridge->lines()) {
    for (const unsigned char ch : l) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << l;
  }
}

TEST_F(Bridge, SilentPeersMakeRoomForChatsAndAFullHouseAnswers503) {
  start();
  // Every place taken: the first 32 through their handshake, the other 32 not.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (std::size_t i = 0; i < MAX_CONNECTIONS; ++i) {
    silent.push_back(i < MAX_CONNECTIONS / 2 ? connected() : std::make_unique<RawClient>(PORT));
  }
  // Each new chat takes the place of one still in its handshake.
  for (std::size_t i = 0; i < MAX_CONNECTIONS / 2; ++i) {
    auto chat = connected();
    ASSERT_TRUE(chat->send_json(msg("hello")));
    EXPECT_EQ(chat->text(), READY);
    silent.push_back(std::move(chat));
  }
  for (std::size_t i = MAX_CONNECTIONS / 2; i < MAX_CONNECTIONS; ++i) {
    std::string before;
    EXPECT_TRUE(silent[i]->closed_by_peer(10s, &before)) << i;
    EXPECT_EQ(before, "") << i;
  }
  // The quiet ones through their handshake are next; those that speak keep their places.
  auto chat = connected();
  ASSERT_TRUE(chat->send_json(msg("hello")));
  EXPECT_EQ(chat->text(), READY);
  EXPECT_TRUE(silent[0]->closed_by_peer(10s));
  EXPECT_TRUE(logged("  client closed: " + silent[0]->address()));
  for (std::size_t i = 1; i < MAX_CONNECTIONS / 2; ++i) {
    ASSERT_TRUE(silent[i]->send_json(msg("hello")));
    EXPECT_EQ(silent[i]->text(), READY) << i;
  }

  RawClient over(PORT);
  over.send(ws_request());
  std::string got;
  EXPECT_TRUE(over.closed_by_peer(10s, &got));
  EXPECT_EQ(got, "HTTP/1.1 503 Service Unavailable\r\n\r\n");
  EXPECT_FALSE(ever_logged_prefix("  client connected: " + over.address()));
  ASSERT_TRUE(chat->send_json(msg("hello")));
  EXPECT_EQ(chat->text(), READY);
}

TEST_F(Bridge, FramesOfEverySizeArriveWhole) {
  start();
  auto c = connected();
  // An unknown kind comes back in the runner's error, so the payload's bytes show in the answer.
  const std::string base = msg("build", {{"kind", ""}}).dump();
  for (std::size_t n : {126, 65535, 65536, 300000}) {
    std::string kind(n - base.size(), 'k');
    for (std::size_t i = 0; i < kind.size(); i += 97) kind[i] = static_cast<char>('a' + i % 26);
    const std::string payload = msg("build", {{"kind", kind}}).dump();
    ASSERT_EQ(payload.size(), n);
    for (const std::string& key : {std::string(), std::string("\x9f\x00\x7f\xff", 4)}) {
      ASSERT_TRUE(c->send(client_frame(1, payload, key)));
      EXPECT_EQ(c->text(),
                R"({"type": "error", "msg": "unknown or demo-only build: )" + kind + "\"}")
          << n << (key.empty() ? " unmasked" : " masked");
    }
  }
}

TEST_F(Bridge, LargestFrameIsServedOneByteMoreEndsTheConnection) {
  start();
  auto c = connected();
  // A binary frame at the cap is read whole and ignored; the message after it is served.
  ASSERT_TRUE(c->send(client_frame(2, std::string(MAX_FRAME, 'b'), "")));
  ASSERT_TRUE(c->send_json(msg("hello")));
  EXPECT_EQ(c->text(60s), READY);

  // Only the header of the oversized frame is sent: the bridge does not wait for its payload.
  std::string header = "\x81\xff";
  for (int s = 56; s >= 0; s -= 8) header.push_back(static_cast<char>((MAX_FRAME + 1) >> s));
  ASSERT_TRUE(c->send(header + "mask"));
  std::string got;
  EXPECT_TRUE(c->closed_by_peer(10s, &got));
  EXPECT_EQ(got, "");
}

TEST_F(Bridge, PingCloseAndFramesWithoutAnswer) {
  start();
  auto c = connected();
  for (std::size_t n : {0, 125}) {
    const std::string payload(n, 'p');
    ASSERT_TRUE(c->send(client_frame(9, payload)));
    const auto pong = c->frame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->first, 0x8A);
    EXPECT_EQ(pong->payload, payload);
  }
  // Binary, not JSON, not UTF-8: no answer; the next message is served.
  c->send(client_frame(2, msg("hello").dump()));
  c->send(client_frame(1, "{not json"));
  c->send(client_frame(
      1, "{\"token\": \"" + TOKEN + "\", \"type\": \"hello\", \"x\": \"\xed\xa0\x80\"}"));
  c->send_json(msg("hello"));
  EXPECT_EQ(c->text(), READY);

  // A close frame ends the connection without a Close frame back.
  c->send(client_frame(8, ""));
  std::string got;
  EXPECT_TRUE(c->closed_by_peer(10s, &got));
  EXPECT_EQ(got, "");
  EXPECT_TRUE(logged("  client closed: " + c->address()));

  auto d = connected();
  d->send(client_frame(9, std::string(126, 'p')));  // its pong could not carry it
  EXPECT_TRUE(d->closed_by_peer(10s, &got));
  EXPECT_EQ(got, "");
}

TEST_F(Bridge, TokenTypeAndNonObjectMessages) {
  start();
  auto c = connected();
  c->send_json(Json{{"type", "hello"}});
  EXPECT_EQ(c->text(), R"({"type": "error", "msg": "bad token"})");
  c->send_json(Json{{"token", "BEAT-TEST"}, {"type", "hello"}});
  EXPECT_EQ(c->text(), R"({"type": "error", "msg": "bad token"})");
  c->send_json(msg("HELLO"));
  EXPECT_EQ(c->text(), R"({"type": "error", "msg": "unknown type"})");
  c->send_json(msg("build"));
  EXPECT_EQ(c->text(), R"({"type": "error", "msg": "unknown or demo-only build: "})");
  c->send(client_frame(1, "[\"hello\"]"));
  std::string got;
  EXPECT_TRUE(c->closed_by_peer(10s, &got));
  EXPECT_EQ(got, "");
  EXPECT_TRUE(logged("  client closed: " + c->address()));
  // The token never reaches the log.
  for (const auto& l : bridge->lines()) EXPECT_EQ(l.find(TOKEN), std::string::npos) << l;

  // The others are served on.
  auto d = connected();
  d->send_json(msg("hello"));
  EXPECT_EQ(d->text(), READY);
}

TEST_F(Bridge, EmptyTokenFromTheEnvironmentIsTheToken) {
  start({{"ORVANE_DEMO_TOKEN", ""}});
  auto c = connected();
  c->send_json(Json{{"token", ""}, {"type", "hello"}});
  EXPECT_EQ(c->text(), READY);
  c->send_json(Json{{"type", "hello"}});
  EXPECT_EQ(c->text(), R"({"type": "error", "msg": "bad token"})");
}

TEST_F(Bridge, BuildRunsTheBuilderProgramAndRelaysItsLines) {
  start();
  auto c = connected();
  c->send_json(msg("build", {{"kind", "hiphop"}}));
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) got.push_back(c->text());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"type": "progress", "line": "starting hiphop\u2026"})",
                     R"({"type": "progress", "line": "  Drums \u2014 808 kit"})",
                     R"({"type": "progress", "line": "  Bass"})",
                     R"({"type": "progress", "line": "Beat ready."})",
                     R"({"type": "done", "kind": "hiphop"})",
                 }));
  fs::remove(here.path() / "build_hiphop_beat");
  c->send_json(msg("build", {{"kind", "hiphop"}}));
  EXPECT_EQ(c->text(), R"({"type": "error", "msg": "builder missing: build_hiphop_beat"})");
}

TEST_F(Bridge, ConnectionsAreServedSideBySideAndAGonePeerHarmsNothing) {
  start();
  auto a = connected();
  a->send_json(msg("build", {{"kind", "afrolatin"}}));
  EXPECT_EQ(a->text(), R"({"type": "progress", "line": "starting afrolatin\u2026"})");
  EXPECT_EQ(a->text(), R"({"type": "progress", "line": "  waiting"})");
  // While a's build runs, b is answered at once.
  auto b = connected();
  b->send_json(msg("hello"));
  EXPECT_EQ(b->text(), READY);
  // a goes away; its builder then writes fifty lines into the closed connection.
  const std::string a_addr = a->address();
  a.reset();
  orvane::test::write_file(here.path() / "go", "");
  EXPECT_TRUE(logged("  client closed: " + a_addr, 15s));
  b->send_json(msg("hello"));
  EXPECT_EQ(b->text(), READY);
}

TEST_F(Bridge, NodeWebSocketClientRunsABuild) {
  const fs::path node_dir = ORVANE_NODE_TESTS;
  ASSERT_TRUE(fs::exists(node_dir / "node_modules" / "ws"))
      << "the npm packages are missing: run scripts/setup --tests";
  start();
  ChildProcess::Options options;
  options.args = {(node_dir / "chat_client.js").string(), "ws://127.0.0.1:9011", TOKEN, "hiphop"};
  Program client("/usr/bin/node", options);
  EXPECT_EQ(client.wait_exit(100s), 0);
  EXPECT_EQ(client.lines(), (std::vector<std::string>{
                                "pong: are you there",
                                READY,
                                R"({"type": "progress", "line": "starting hiphop\u2026"})",
                                R"({"type": "progress", "line": "  Drums \u2014 808 kit"})",
                                R"({"type": "progress", "line": "  Bass"})",
                                R"({"type": "progress", "line": "Beat ready."})",
                                R"({"type": "done", "kind": "hiphop"})",
                                "closed",
                            }));
  EXPECT_TRUE(ever_logged_prefix("  client connected: 127.0.0.1:"));
}

}  // namespace
}  // namespace orvane::chat::test
