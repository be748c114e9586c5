#include "live/bridge.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/environment.h"

namespace orvane::live {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Long enough for a loaded machine; the tests of the limit itself pass a short one.
constexpr std::chrono::milliseconds LIMIT = 20s;

// One accepted connection as the scripted peer sees it; every byte it receives is logged.
class PeerConn {
 public:
  PeerConn(tcp::socket& s, std::string& log) : s_(s), log_(log) {}

  // The next line without its line feed; nullopt when the client closed first.
  std::optional<std::string> read_line() {
    std::string line;
    char c;
    for (;;) {
      std::error_code ec;
      if (asio::read(s_, asio::buffer(&c, 1), ec) != 1) return std::nullopt;
      log_.push_back(c);
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  void write(std::string_view bytes) { asio::write(s_, asio::buffer(bytes)); }
  void wait_for_close() {
    while (read_line()) {
    }
  }

 private:
  tcp::socket& s_;
  std::string& log_;
};

// A tiny remote script on 127.0.0.1, port 0, that plays `script` on the first connection.
class Peer {
 public:
  explicit Peer(std::function<void(PeerConn&)> script)
      : acceptor_(ctx_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this, script] {
      tcp::socket s(ctx_);
      acceptor_.accept(s);
      PeerConn conn(s, log_);
      try {
        script(conn);
      } catch (const std::exception&) {
      }
    });
  }
  ~Peer() { join(); }
  int port() const { return acceptor_.local_endpoint().port(); }
  // Everything the client sent; waits for the script to end first.
  const std::string& received() {
    join();
    return log_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  asio::io_context ctx_;
  tcp::acceptor acceptor_;
  std::string log_;
  std::thread thread_;
};

// Answers each command line with the next canned reply (sent as is), then waits for the close.
std::function<void(PeerConn&)> replies(std::vector<std::string> canned) {
  return [canned](PeerConn& c) {
    for (const auto& r : canned) {
      if (!c.read_line()) return;
      c.write(r);
    }
    c.wait_for_close();
  };
}

TEST(Bridge, SendsWireLineAndJoinsReplyPieces) {
  Peer peer([](PeerConn& c) {
    c.read_line();
    c.write("{\"status\": ");
    std::this_thread::sleep_for(30ms);
    c.write("\"ok\", \"tempo\": 88.0}\n");
    c.wait_for_close();
  });
  {
    Bridge b(LIMIT, "127.0.0.1", peer.port());
    b.open();
    const Json reply = b.send("set_tempo", Json{{"bpm", 88}, {"name", "Bäss"}, {"f", 1.0}});
    EXPECT_EQ(reply, Json::parse(R"({"status": "ok", "tempo": 88.0})"));
  }
  EXPECT_EQ(peer.received(),
            "{\"action\": \"set_tempo\", \"bpm\": 88, \"name\": \"B\\u00e4ss\", \"f\": 1.0}\n");
}

TEST(Bridge, OnlyTheFirstLineCountsAndTheRestIsDropped) {
  Peer peer(replies({"{\"a\": 1}\n{\"b\": 2}\n", "{\"c\": 3}\nleftover"}));
  Bridge b(LIMIT, "127.0.0.1", peer.port());
  b.open();
  EXPECT_EQ(b.send("one"), Json::parse(R"({"a": 1})"));
  EXPECT_EQ(b.send("two"), Json::parse(R"({"c": 3})"));
}

TEST(Bridge, LenientParseOfBadReplies) {
  // Invalid UTF-8 becomes U+FFFD; unreadable JSON and a close before the reply give {}; any
  // other JSON value comes back unchanged.
  Peer peer(
      replies({"{\"name\": \"a\xff"
               "b\"}\n",
               "not json\n", "[1, 2]\n", "\n"}));
  Bridge b(LIMIT, "127.0.0.1", peer.port());
  b.open();
  EXPECT_EQ(b.send("x")["name"],
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(b.send("x"), Json::object());
  EXPECT_EQ(b.send("x"), Json::parse("[1, 2]"));
  EXPECT_EQ(b.send("x"), Json::object());
}

TEST(Bridge, PeerClosingBeforeAnsweringGivesEmptyObject) {
  Peer peer([](PeerConn& c) { c.read_line(); });
  Bridge b(LIMIT, "127.0.0.1", peer.port());
  b.open();
  EXPECT_EQ(b.send("get_tracks"), Json::object());
}

TEST(Bridge, ReplyCutShortByCloseIsParsedAsIs) {
  Peer peer([](PeerConn& c) {
    c.read_line();
    c.write("{\"status\": \"ok\"}");  // no line feed, then the peer goes
  });
  Bridge b(LIMIT, "127.0.0.1", peer.port());
  b.open();
  EXPECT_EQ(b.send("play"), Json::parse(R"({"status": "ok"})"));
}

TEST(Bridge, BatchAcceptedReturnsResultsInOneExchange) {
  Peer peer(replies(
      {"{\"status\": \"ok\", \"results\": [{\"i\": 1}, {\"i\": 2}]}\n", "{\"status\": \"ok\"}\n"}));
  Bridge b(LIMIT, "127.0.0.1", peer.port());
  b.open();
  const Json cmds = Json::parse(R"([{"action": "play"}, {"action": "set_loop", "looping": true}])");
  EXPECT_EQ(b.batch(cmds), Json::parse(R"([{"i": 1}, {"i": 2}])"));
  EXPECT_EQ(b.batch(Json::array()), Json::array());  // "ok" without results
  b.close();
  EXPECT_EQ(peer.received(),
            "{\"action\": \"batch\", \"commands\": [{\"action\": \"play\"}, {\"action\": "
            "\"set_loop\", \"looping\": true}]}\n"
            "{\"action\": \"batch\", \"commands\": []}\n");
}

TEST(Bridge, BatchRefusedFallsBackOneByOneInOrder) {
  for (const std::string refusal :
       {"{\"status\": \"error\", \"error\": \"unknown action\"}\n", "{}\n", "garbage\n", "[]\n"}) {
    SCOPED_TRACE(refusal);
    Peer peer(replies({refusal, "{\"r\": 1}\n", "{\"r\": 2}\n", "{\"r\": 3}\n"}));
    Bridge b(LIMIT, "127.0.0.1", peer.port());
    b.open();
    const Json cmds = Json::parse(
        R"([{"action": "set_tempo", "bpm": 125}, {"track_index": 2, "color": 1}, {"action": "play"}])");
    EXPECT_EQ(b.batch(cmds), Json::parse(R"([{"r": 1}, {"r": 2}, {"r": 3}])"));
    b.close();
    EXPECT_EQ(peer.received(),
              "{\"action\": \"batch\", \"commands\": [{\"action\": \"set_tempo\", \"bpm\": 125}, "
              "{\"track_index\": 2, \"color\": 1}, {\"action\": \"play\"}]}\n"
              "{\"action\": \"set_tempo\", \"bpm\": 125}\n"
              "{\"action\": null, \"track_index\": 2, \"color\": 1}\n"
              "{\"action\": \"play\"}\n");
  }
}

TEST(Bridge, SilentPeerTimesOutAsSystemError) {
  Peer peer([](PeerConn& c) { c.wait_for_close(); });
  Bridge b(150ms, "127.0.0.1", peer.port());
  b.open();
  try {
    b.send("get_tracks");
    FAIL() << "no time-out";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::timed_out);
    EXPECT_STREQ(e.what(), "Connection timed out");
  }
  b.close();
  EXPECT_FALSE(b.is_open());
}

TEST(Bridge, RefusedConnectionIsSystemError) {
  int port;
  {
    asio::io_context ctx;
    tcp::acceptor a(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = a.local_endpoint().port();
  }
  Bridge b(LIMIT, "127.0.0.1", port);
  try {
    b.open();
    FAIL() << "connected";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::connection_refused);
    EXPECT_STREQ(e.what(), "Connection refused");
  }
  EXPECT_THROW(OneShot(1s, port), std::system_error);
}

TEST(Bridge, PortChoice) {
  struct Case {
    const char* env;  // nullptr: unset
    int arg;
    int port;  // 0: construction fails
  } cases[] = {
      {nullptr, 0, 9001}, {"9123", 0, 9123}, {"9123", 5000, 5000}, {nullptr, 7000, 7000},
      {"", 0, 0},         {"abc", 0, 0},     {"90x1", 0, 0},       {"-5", 0, 0},
      {" 9001", 0, 0},    {"99999", 0, 0},   {"", 7000, 7000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
#ifdef _WIN32
    if (c.env && !*c.env) continue;  // the Windows C runtime cannot hold an empty variable
#endif
    if (c.env)
      set_env("ORVANE_BRIDGE_PORT", c.env);
    else
      unset_env("ORVANE_BRIDGE_PORT");
    if (c.port == 0) {
      EXPECT_THROW(Bridge(LIMIT, "127.0.0.1", c.arg), std::invalid_argument);
    } else {
      EXPECT_EQ(Bridge(LIMIT, "127.0.0.1", c.arg).port(), c.port);
    }
  }
  unset_env("ORVANE_BRIDGE_PORT");
}

TEST(Bridge, ConnectsToTheEnvironmentsPort) {
  Peer peer(replies({"{\"track_count\": 3}\n"}));
  set_env("ORVANE_BRIDGE_PORT", std::to_string(peer.port()));
  Bridge b(LIMIT);
  unset_env("ORVANE_BRIDGE_PORT");
  EXPECT_FALSE(b.is_open());  // construction does not connect
  b.open();
  EXPECT_EQ(b.send("get_session_info")["track_count"], 3);
}

TEST(OneShot, StrictParse) {
  Peer peer(replies(
      {"{\"status\": \"ok\"}\n{\"x\": 1}\n", "[3]\n", "{\"n\": \"a\xff\"}\n", "oops\n", "\n"}));
  OneShot s(2s, peer.port());
  EXPECT_EQ(s.cmd(Json{{"action", "get_session_info"}}), Json::parse(R"({"status": "ok"})"));
  EXPECT_EQ(s.cmd(Json{{"action", "x"}}), Json::parse("[3]"));
  EXPECT_ANY_THROW(s.cmd(Json{{"action", "x"}}));  // invalid UTF-8
  EXPECT_ANY_THROW(s.cmd(Json{{"action", "x"}}));  // not JSON
  EXPECT_ANY_THROW(s.cmd(Json{{"action", "x"}}));  // empty line
}

TEST(OneShot, CloseBeforeReplyAndSilenceFail) {
  {
    Peer peer([](PeerConn& c) { c.read_line(); });
    OneShot s(2s, peer.port());
    EXPECT_ANY_THROW(s.cmd(Json{{"action", "get_track_info"}, {"track_index", 0}}));
    EXPECT_EQ(peer.received(), "{\"action\": \"get_track_info\", \"track_index\": 0}\n");
  }
  {
    Peer peer([](PeerConn& c) { c.wait_for_close(); });
    OneShot s(150ms, peer.port());
    try {
      s.cmd(Json{{"action", "get_session_info"}});
      FAIL() << "no time-out";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), asio::error::timed_out);
      EXPECT_STREQ(e.what(), "Connection timed out");
    }
  }
}

}  // namespace
}  // namespace orvane::live
