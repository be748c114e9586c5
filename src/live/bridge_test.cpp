/*
 * Runs Bridge and OneShot over loopback sockets against a ScriptedPeer that answers with canned
 * replies, and checks both what the client returns and, through peer.received(), the exact bytes
 * it sent. The peer is built first because the client needs its port. Where the sent bytes are
 * compared, the connection has already been ended, by the client closing or the peer hanging up.
 * The port tests set ORVANE_BRIDGE_PORT for the whole process and unset it again.
 */
#include "live/bridge.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/environment.h"
#include "support/scripted_peer.h"

namespace orvane::live {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Long enough for a loaded machine; the tests of the limit itself pass a short one.
constexpr std::chrono::milliseconds LIMIT = 20s;

using test::ScriptedPeer;

// Answers each command line with the next canned reply, sent as it stands; then nothing more.
ScriptedPeer::Answer replies(std::vector<std::string> canned) {
  // The closure owns its copy of the replies and a running index, so answers go out in order
  // whatever the command says. Once the index reaches the end, each further command gets SILENT;
  // with an empty list that is true of the first command, which is how the time-out tests get a
  // peer that does not answer.
  return [canned, next = std::size_t{0}](const std::string&) mutable {
    return next < canned.size() ? canned[next++] : std::string(ScriptedPeer::SILENT);
  };
}

TEST(Bridge, SendsWireLineAndJoinsReplyPieces) {
  // The reply comes in two pieces, 30 ms apart.
  ScriptedPeer peer(
      replies({"{\"status\": " + std::string(ScriptedPeer::PAUSE) + "\"ok\", \"tempo\": 88.0}\n"}));
  {
    // The inner block makes the destructor close the connection before the received bytes are
    // read.
    Bridge b(LIMIT, "127.0.0.1", peer.port());
    b.open();
    const Json reply = b.send("set_tempo", Json{{"bpm", 88}, {"name", "Bäss"}, {"f", 1.0}});
    EXPECT_EQ(reply, Json::parse(R"({"status": "ok", "tempo": 88.0})"));
  }
  EXPECT_EQ(peer.received(),
            "{\"action\": \"set_tempo\", \"bpm\": 88, \"name\": \"B\\u00e4ss\", \"f\": 1.0}\n");
}

TEST(Bridge, OnlyTheFirstLineCountsAndTheRestIsDropped) {
  ScriptedPeer peer(replies({"{\"a\": 1}\n{\"b\": 2}\n", "{\"c\": 3}\nleftover"}));
  Bridge b(LIMIT, "127.0.0.1", peer.port());
  b.open();
  EXPECT_EQ(b.send("one"), Json::parse(R"({"a": 1})"));
  // The second answer must be {"c": 3} and not {"b": 2}: exchange drops what follows the line feed
  // in a read instead of keeping it for the next send.
  EXPECT_EQ(b.send("two"), Json::parse(R"({"c": 3})"));
}

TEST(Bridge, LenientParseOfBadReplies) {
  // Invalid UTF-8 becomes U+FFFD; unreadable JSON and a close before the reply give {}; any
  // other JSON value comes back unchanged.
  ScriptedPeer peer(
      replies({"{\"name\": \"a\xff"
               "b\"}\n",
               "not json\n", "[1, 2]\n", "\n"}));
  Bridge b(LIMIT, "127.0.0.1", peer.port());
  b.open();
  // The literal is split before the b because a hex escape takes in every hex digit after it, so
  // \xbdb would be read as one escape.
  EXPECT_EQ(b.send("x")["name"],
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(b.send("x"), Json::object());
  EXPECT_EQ(b.send("x"), Json::parse("[1, 2]"));
  // A bare line feed makes exchange return an empty string, which is not JSON and so becomes {}.
  EXPECT_EQ(b.send("x"), Json::object());
}

TEST(Bridge, PeerClosingBeforeAnsweringGivesEmptyObject) {
  ScriptedPeer peer(replies({ScriptedPeer::HANG_UP}));
  Bridge b(LIMIT, "127.0.0.1", peer.port());
  b.open();
  // End of file is no failure in the channel: exchange returns its empty buffer, and parse_reply
  // turns that into {}.
  EXPECT_EQ(b.send("get_tracks"), Json::object());
}

TEST(Bridge, ReplyCutShortByCloseIsParsedAsIs) {
  // No line feed, then the peer goes.
  ScriptedPeer peer(replies({"{\"status\": \"ok\"}" + std::string(ScriptedPeer::HANG_UP)}));
  Bridge b(LIMIT, "127.0.0.1", peer.port());
  b.open();
  // End of file ends the read loop just as a line feed does, so the bytes gathered so far go to
  // the parser.
  EXPECT_EQ(b.send("play"), Json::parse(R"({"status": "ok"})"));
}

TEST(Bridge, ReplyLinesUpToTheLimitAreTakenLongerOnesFailTheChannel) {
  // A JSON string exactly as long as a line may be, then one byte more without a line feed, as a
  // runaway peer sends it; both forms of the channel.
  const std::string at_limit = "\"" + std::string(MAX_REPLY_LINE - 2, 'x') + "\"\n";
  // The size is checked after each read, so the failure comes without waiting for a line feed that
  // is never sent.
  const std::string over = std::string(MAX_REPLY_LINE + 1, 'x');
  const char* const failure = "the remote script's reply line is longer than 16 MiB";
  {
    ScriptedPeer peer(replies({at_limit, over}));
    Bridge b(LIMIT, "127.0.0.1", peer.port());
    b.open();
    EXPECT_EQ(b.send("get_tracks").get_ref<const std::string&>().size(), MAX_REPLY_LINE - 2);
    // std::system_error derives from std::runtime_error, so its handler has to stand first;
    // otherwise a network failure would land in the handler meant for the long line.
    try {
      b.send("get_tracks");
      FAIL() << "an over-long line was taken";
    } catch (const std::system_error&) {
      FAIL() << "reported as a network failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), failure);
    }
    // exchange closes the channel before it throws, since the rest of the long line could
    // otherwise be taken for the next reply.
    EXPECT_FALSE(b.is_open());
  }
  {
    ScriptedPeer peer(replies({at_limit, over}));
    OneShot s(LIMIT, peer.port());
    EXPECT_EQ(s.cmd(Json{{"action", "x"}}).get_ref<const std::string&>().size(),
              MAX_REPLY_LINE - 2);
    try {
      s.cmd(Json{{"action", "x"}});
      FAIL() << "an over-long line was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), failure);
    }
  }
}

TEST(Bridge, BatchAcceptedReturnsResultsInOneExchange) {
  ScriptedPeer peer(replies(
      {"{\"status\": \"ok\", \"results\": [{\"i\": 1}, {\"i\": 2}]}\n", "{\"status\": \"ok\"}\n"}));
  Bridge b(LIMIT, "127.0.0.1", peer.port());
  b.open();
  const Json cmds = Json::parse(R"([{"action": "play"}, {"action": "set_loop", "looping": true}])");
  EXPECT_EQ(b.batch(cmds), Json::parse(R"([{"i": 1}, {"i": 2}])"));
  EXPECT_EQ(b.batch(Json::array()), Json::array());  // "ok" without results
  b.close();
  // Had the first batch fallen back, play and set_loop would appear here again as lines of their
  // own.
  EXPECT_EQ(peer.received(),
            "{\"action\": \"batch\", \"commands\": [{\"action\": \"play\"}, {\"action\": "
            "\"set_loop\", \"looping\": true}]}\n"
            "{\"action\": \"batch\", \"commands\": []}\n");
}

TEST(Bridge, BatchRefusedFallsBackOneByOneInOrder) {
  // Each of these misses the test for status "ok" in a different way: another status, no status at
  // all, text that is not JSON and is read as {}, and a value that is not an object.
  for (const std::string refusal :
       {"{\"status\": \"error\", \"error\": \"unknown action\"}\n", "{}\n", "garbage\n", "[]\n"}) {
    SCOPED_TRACE(refusal);
    // The refusal answers the batch line; the three replies after it answer the commands sent
    // singly.
    ScriptedPeer peer(replies({refusal, "{\"r\": 1}\n", "{\"r\": 2}\n", "{\"r\": 3}\n"}));
    Bridge b(LIMIT, "127.0.0.1", peer.port());
    b.open();
    const Json cmds = Json::parse(
        R"([{"action": "set_tempo", "bpm": 125}, {"track_index": 2, "color": 1}, {"action": "play"}])");
    EXPECT_EQ(b.batch(cmds), Json::parse(R"([{"r": 1}, {"r": 2}, {"r": 3}])"));
    b.close();
    // The second command has no action, so batch passes null for it. send writes the action key
    // first, and the other keys follow in their own order.
    EXPECT_EQ(peer.received(),
              "{\"action\": \"batch\", \"commands\": [{\"action\": \"set_tempo\", \"bpm\": 125}, "
              "{\"track_index\": 2, \"color\": 1}, {\"action\": \"play\"}]}\n"
              "{\"action\": \"set_tempo\", \"bpm\": 125}\n"
              "{\"action\": null, \"track_index\": 2, \"color\": 1}\n"
              "{\"action\": \"play\"}\n");
  }
}

TEST(Bridge, SilentPeerTimesOutAsSystemError) {
  ScriptedPeer peer(replies({}));
  // The limit applies to each operation separately, so connecting and writing do not use up the
  // 150 ms allowed for the read.
  Bridge b(150ms, "127.0.0.1", peer.port());
  b.open();
  try {
    b.send("get_tracks");
    FAIL() << "no time-out";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::timed_out);
    EXPECT_STREQ(e.what(), "Connection timed out");
  }
  // The time-out has already dropped the socket, so this close finds nothing to do; calling it
  // after a failure must be harmless.
  b.close();
  EXPECT_FALSE(b.is_open());
}

TEST(Bridge, RefusedConnectionIsSystemError) {
  int port;
  {
    // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of the
    // block, which leaves a port number that nothing is expected to listen on.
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
  // OneShot connects in its constructor, so the refusal comes out of the construction itself.
  EXPECT_THROW(OneShot(1s, port), std::system_error);
}

TEST(Bridge, PortChoice) {
  // A nonzero argument wins before the variable is even read, so {"", 7000} succeeds although ""
  // alone is rejected. "99999" passes the digit and length checks and fails only against 65535;
  // the sign in "-5" and the space in " 9001" already fail the digit check.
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
  // Clears what the table left behind, so that later tests in the same process do not pick it up.
  unset_env("ORVANE_BRIDGE_PORT");
}

TEST(Bridge, ConnectsToTheEnvironmentsPort) {
  ScriptedPeer peer(replies({"{\"track_count\": 3}\n"}));
  set_env("ORVANE_BRIDGE_PORT", std::to_string(peer.port()));
  Bridge b(LIMIT);
  // The port was read and stored during construction, so the variable can go before open() is
  // called.
  unset_env("ORVANE_BRIDGE_PORT");
  EXPECT_FALSE(b.is_open());  // construction does not connect
  b.open();
  EXPECT_EQ(b.send("get_session_info")["track_count"], 3);
}

TEST(OneShot, StrictParse) {
  ScriptedPeer peer(replies(
      {"{\"status\": \"ok\"}\n{\"x\": 1}\n", "[3]\n", "{\"n\": \"a\xff\"}\n", "oops\n", "\n"}));
  OneShot s(2s, peer.port());
  EXPECT_EQ(s.cmd(Json{{"action", "get_session_info"}}), Json::parse(R"({"status": "ok"})"));
  // Strict parsing still accepts JSON that is not an object; it is ask() that insists on one.
  EXPECT_EQ(s.cmd(Json{{"action", "x"}}), Json::parse("[3]"));
  // Parsing fails only after the whole line has been read, so the connection stays usable and the
  // next cmd gets the next canned reply.
  EXPECT_ANY_THROW(s.cmd(Json{{"action", "x"}}));  // invalid UTF-8
  EXPECT_ANY_THROW(s.cmd(Json{{"action", "x"}}));  // not JSON
  EXPECT_ANY_THROW(s.cmd(Json{{"action", "x"}}));  // empty line
}

TEST(OneShot, CloseBeforeReplyAndSilenceFail) {
  {
    ScriptedPeer peer(replies({ScriptedPeer::HANG_UP}));
    OneShot s(2s, peer.port());
    // The hang-up leaves an empty line, which the strict parser refuses where Bridge would return
    // {}. The command had still gone out in full.
    EXPECT_ANY_THROW(s.cmd(Json{{"action", "get_track_info"}, {"track_index", 0}}));
    EXPECT_EQ(peer.received(), "{\"action\": \"get_track_info\", \"track_index\": 0}\n");
  }
  {
    ScriptedPeer peer(replies({}));
    OneShot s(150ms, peer.port());
    try {
      s.cmd(Json{{"action", "get_session_info"}});
      FAIL() << "no time-out";
    } catch (const std::system_error& e) {
      // The time-out is thrown while waiting for data, before any parsing, so it keeps its error
      // code.
      EXPECT_EQ(e.code(), asio::error::timed_out);
      EXPECT_STREQ(e.what(), "Connection timed out");
    }
  }
}

}  // namespace
}  // namespace orvane::live
