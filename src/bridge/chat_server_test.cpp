// The listener in this process on a free port, with short limits: the handshake deadline, the
// cap on open connections, stopping, and a port that is taken.
#include "bridge/chat_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge/protocol.h"
#include "support/harness.h"
#include "support/offer.h"
#include "support/raw_client.h"
#include "support/running_server.h"
// After Asio, which brings the newer socket headers in first.
#include "common/win32_text.h"

namespace orvane::chat::test {

using namespace std::chrono_literals;
namespace {

const std::string HELLO_READY = R"({"type": "ready"})";

Json hello() { return Json{{"token", token()}, {"type", "hello"}}; }

TEST(Server, PeerThatDoesNotFinishItsHandshakeInTimeIsDropped) {
  RunningServer server(chat_serving({.handshake_deadline = std::chrono::milliseconds(1000)}));
  RawClient quick(server.port());
  ASSERT_EQ(quick.handshake(), SAMPLE_RESPONSE);
  RawClient silent(server.port());
  RawClient slow(server.port());
  slow.send("GET / HTTP/1.1\r\nSec-WebSocket-Key: " + SAMPLE_KEY + "\r\n");

  std::string before;
  EXPECT_TRUE(silent.closed_by_peer(10s, &before));
  EXPECT_TRUE(slow.closed_by_peer(10s, &before));
  EXPECT_EQ(before, "");

  // Once through the handshake a quiet peer keeps its connection past the deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(quick.send_json(hello()));
  EXPECT_EQ(quick.text(), HELLO_READY);
}

// The peers that hold the places when a new one comes.
enum Occupant {
  RAW,          // connected, sent nothing
  PARTIAL,      // sent half of its opening request
  SILENT,       // through the handshake, no message since
  WRONG_TOKEN,  // through the handshake, one message with a wrong token
  ARRIVING,     // through the handshake, half of its first message's frame sent
  SPOKEN,       // through the handshake, one message with the token
};

// A hello whose frame is sent in two halves by an ARRIVING occupant.
const std::string PADDED_HELLO = [] {
  Json m = hello();
  m["pad"] = std::string(1000, 'p');
  return client_frame(1, m.dump());
}();

const std::string REQUEST_HEAD = "GET / HTTP/1.1\r\n";

std::unique_ptr<RawClient> occupy(int port, Occupant kind) {
  auto c = std::make_unique<RawClient>(port);
  if (kind == PARTIAL) c->send(REQUEST_HEAD);
  if (kind >= SILENT) {
    EXPECT_EQ(c->handshake(), SAMPLE_RESPONSE);
  }
  if (kind == WRONG_TOKEN) {
    c->send_json(Json{{"token", token() + "x"}, {"type", "hello"}});
    EXPECT_EQ(c->text(), R"({"type": "error", "msg": "bad token"})");
  }
  if (kind == ARRIVING) c->send(PADDED_HELLO.substr(0, PADDED_HELLO.size() / 2));
  if (kind == SPOKEN) {
    c->send_json(hello());
    EXPECT_EQ(c->text(), HELLO_READY);
  }
  return c;
}

// Whether a peer that kept its place is served: through its handshake, then a hello.
bool still_served(RawClient& c, Occupant kind) {
  if (kind == RAW && c.handshake() != SAMPLE_RESPONSE) return false;
  if (kind == PARTIAL) {
    c.send(ws_request().substr(REQUEST_HEAD.size()));
    if (c.read_exact(SAMPLE_RESPONSE.size()) != SAMPLE_RESPONSE) return false;
  }
  if (kind == ARRIVING) {
    return c.send(PADDED_HELLO.substr(PADDED_HELLO.size() / 2)) && c.text() == HELLO_READY;
  }
  return c.send_json(hello()) && c.text() == HELLO_READY;
}

// Waits until `n` connections hold a place.
bool placed(const RunningServer& server, std::size_t n) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (server.connections() != n) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Server, FullPlacesGoToNewChatsUnlessEveryChatHasSpoken) {
  const struct {
    std::vector<Occupant> held;
    int closed;  // the occupant closed to make room; -1: none, the newcomer gets 503
  } cases[] = {
      {{RAW, RAW, RAW}, 0},
      {{SILENT, SILENT, SILENT}, 0},
      {{SILENT, SPOKEN, PARTIAL}, 2},      // one still in its handshake goes first
      {{SPOKEN, WRONG_TOKEN, SILENT}, 1},  // then the one idle for longest
      {{ARRIVING, SILENT, SPOKEN}, 1},     // one whose frame is arriving goes last
      {{ARRIVING, SPOKEN, SPOKEN}, 0},
      {{SPOKEN, SPOKEN, SPOKEN}, -1},
  };
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.held);
    // The deadline is long: only the cap closes anything here.
    RunningServer server(
        chat_serving({.handshake_deadline = 60s, .max_connections = c.held.size()}));
    std::vector<std::unique_ptr<RawClient>> held;
    // Each in its place before the next comes: the order of arrival is what the test is about.
    for (Occupant kind : c.held) {
      held.push_back(occupy(server.port(), kind));
      ASSERT_TRUE(placed(server, held.size())) << what;
    }

    RawClient newcomer(server.port());
    if (c.closed < 0) {
      newcomer.send(ws_request());
      std::string got;
      EXPECT_TRUE(newcomer.closed_by_peer(10s, &got)) << what;
      EXPECT_EQ(got, "HTTP/1.1 503 Service Unavailable\r\n\r\n") << what;
    } else {
      EXPECT_EQ(newcomer.handshake(), SAMPLE_RESPONSE) << what;
      ASSERT_TRUE(newcomer.send_json(hello())) << what;
      EXPECT_EQ(newcomer.text(), HELLO_READY) << what;
      std::string before;
      EXPECT_TRUE(held[c.closed]->closed_by_peer(10s, &before)) << what;
      EXPECT_EQ(before, "") << what;
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (static_cast<int>(i) != c.closed) {
        EXPECT_TRUE(still_served(*held[i], c.held[i])) << what << " occupant " << i;
      }
    }
  }
}

// The payload budget is the process's own: an earlier test's connections may still be closing
// (under Wine one was seen to hold its share into the next test).
bool budget_idle() {
  return orvane::test::eventually(
      [] { return payload_budget().held() == 0 && payload_budget().waiting() == 0; }, 10s);
}

// The opening of a masked text frame that announces the largest payload allowed.
std::string largest_frame_head() {
  std::string head{static_cast<char>(0x81), static_cast<char>(0x80 | 127)};
  for (int shift = 56; shift >= 0; shift -= 8)
    head.push_back(static_cast<char>(MAX_FRAME >> shift));
  return head + "k3y!{\"";
}

const Services COUNTING_UPLOADS{
    [] { return Json::object(); },
    [](const std::string& name, const std::string&, std::span<char> data) {
      return Json{{"ok", true}, {"name", name}, {"bytes", data.size()}};
    },
    [](const Json&, Connection&) {},
};

// Peers that never show the token: each announces the largest frame, then all send a byte every
// 100 ms until stopped.
class TricklingStrangers {
 public:
  explicit TricklingStrangers(int port, int n = 4) {
    for (int i = 0; i < n; ++i) {
      peers.push_back(std::make_unique<RawClient>(port));
      opened = opened && peers.back()->handshake() == SAMPLE_RESPONSE &&
               peers.back()->send(largest_frame_head());
    }
    trickle_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(100ms);
        for (auto& p : peers) p->send(" ");
      }
    });
  }
  ~TricklingStrangers() { stop(); }
  void stop() {
    stop_ = true;
    if (trickle_.joinable()) trickle_.join();
  }

  std::vector<std::unique_ptr<RawClient>> peers;
  bool opened = true;  // every one through its handshake and its frame's head sent

 private:
  std::atomic<bool> stop_{false};
  std::thread trickle_;
};

// Peers without the token announce the largest frames and send a byte now and then, inside the
// stall limit each time: once their payloads have had their first stall limit they are ended for
// falling behind the least rate, and an upload that waited for the strangers' share (its chat's
// first message, so a stranger's too) gets its answer.
TEST(Server, TricklingFramesCannotKeepAnUploadFromItsAnswer) {
  ASSERT_TRUE(budget_idle());
  RunningServer server(chat_serving({.stall_limit = 500ms}, COUNTING_UPLOADS));
  TricklingStrangers tricklers(server.port());
  ASSERT_TRUE(tricklers.opened);
  // They hold the strangers' whole share.
  ASSERT_TRUE(orvane::test::eventually(
      [] { return payload_budget().held_by_strangers() == STRANGERS_SHARE; }, 10s));
  RawClient chat(server.port());
  ASSERT_EQ(chat.handshake(), SAMPLE_RESPONSE);
  Json upload{{"token", token()}, {"type", "upload_fx"}, {"name", "big"}};
  upload["data"] = std::string(3u << 20, 'A');
  ASSERT_TRUE(offer(chat, client_frame(1, upload.dump()), 30s));
  EXPECT_EQ(chat.text(30s), R"({"type": "uploaded", "ok": true, "name": "big", "bytes": 3145728})");
  tricklers.stop();
  for (auto& t : tricklers.peers) EXPECT_TRUE(t->closed_by_peer(10s));
}

// Four peers that never showed the token announce the largest frames and trickle a byte now and
// then; their stall limit is longer than the test. A chat that has shown the token reserves from
// the rest of the budget: its 3 MiB upload is answered as fast as without them.
TEST(Server, StrangersTricklingTheLargestFramesKeepNoChatsUploadWaiting) {
  ASSERT_TRUE(budget_idle());
  RunningServer server(chat_serving({.stall_limit = 120s}, COUNTING_UPLOADS));
  RawClient chat(server.port());
  ASSERT_EQ(chat.handshake(), SAMPLE_RESPONSE);
  ASSERT_TRUE(chat.send_json(hello()));
  ASSERT_EQ(chat.text(), HELLO_READY);
  Json upload{{"token", token()}, {"type", "upload_fx"}, {"name", "big"}};
  upload["data"] = std::string(3u << 20, 'A');
  const std::string frame = client_frame(1, upload.dump());
  // The best of three uploads, in seconds.
  const auto best_upload = [&] {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!offer(chat, frame, 30s)) return -1.0;
      if (chat.text(30s) != R"({"type": "uploaded", "ok": true, "name": "big", "bytes": 3145728})")
        return -1.0;
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  };
  const double unhindered = best_upload();
  ASSERT_GT(unhindered, 0.0);

  TricklingStrangers strangers(server.port());
  ASSERT_TRUE(strangers.opened);
  // One holds the strangers' whole share, the others wait for it.
  EXPECT_TRUE(orvane::test::eventually(
      [] {
        return payload_budget().held_by_strangers() == STRANGERS_SHARE &&
               payload_budget().waiting() == 3;
      },
      10s));
  const double hindered = best_upload();
  strangers.stop();
  ASSERT_GT(hindered, 0.0);
  EXPECT_LE(hindered, 2 * unhindered) << "s with the strangers; " << unhindered << " s without";
}

// A stranger that waits for room in the budget and loses its place to a newcomer is closed at
// once, its descriptor with it, long before its stall limit.
TEST(Server, AStrangerWaitingForTheBudgetThatLosesItsPlaceIsClosedAtOnce) {
  ASSERT_TRUE(budget_idle());
  RunningServer server(chat_serving({.stall_limit = 120s, .max_connections = 3}));
  RawClient waiting(server.port());
  ASSERT_EQ(waiting.handshake(), SAMPLE_RESPONSE);
  const std::string head = largest_frame_head();
  // Its frame begins first, so its place is the oldest of those arriving...
  ASSERT_TRUE(waiting.send(head.substr(0, 1)));
  std::this_thread::sleep_for(100ms);
  RawClient holding(server.port());
  ASSERT_EQ(holding.handshake(), SAMPLE_RESPONSE);
  ASSERT_TRUE(holding.send(head));
  ASSERT_TRUE(orvane::test::eventually(
      [] { return payload_budget().held_by_strangers() == STRANGERS_SHARE; }, 10s));
  // ...but the other took the strangers' share first.
  ASSERT_TRUE(waiting.send(head.substr(1)));
  ASSERT_TRUE(orvane::test::eventually([] { return payload_budget().waiting() == 1; }, 10s));
  RawClient spoken(server.port());
  ASSERT_EQ(spoken.handshake(), SAMPLE_RESPONSE);
  ASSERT_TRUE(spoken.send_json(hello()));
  ASSERT_EQ(spoken.text(), HELLO_READY);

  RawClient newcomer(server.port());
  std::string before;
  EXPECT_TRUE(waiting.closed_by_peer(10s, &before));
  EXPECT_EQ(before, "");
  EXPECT_TRUE(orvane::test::eventually([] { return payload_budget().waiting() == 0; }, 10s));
  EXPECT_EQ(newcomer.handshake(), SAMPLE_RESPONSE);
  EXPECT_EQ(payload_budget().held_by_strangers(), STRANGERS_SHARE);
}

// An answer as this test names it: "pong: " and its payload, a message's type, and an error's text.
std::string answer_of(const RawClient::Frame& f) {
  if (f.first == (FIN | PONG)) return "pong: " + f.payload;
  const Json m = Json::parse(f.payload);
  const std::string type = m.value("type", "");
  return type == "error" ? "error: " + m.value("msg", "") : type;
}

// Once it has spoken, a chat waits for its next message on the loop of resting chats, which
// answers at once what needs no waiting and leaves the rest to a thread of the chat's own.
// However its frames come after that, it is answered in order, and its Close ends it.
TEST(Server, AChatThatHasSpokenIsAnsweredInOrderHoweverItsFramesCome) {
  const auto frame = [](Json m) { return client_frame(1, m.dump(), "k3y!"); };
  const std::string h = frame(hello());
  Json wrong = hello();
  wrong["token"] = "wrong";
  Json unknown = hello();
  unknown["type"] = "sing";
  const std::string upload =
      frame({{"token", token()}, {"type", "upload_fx"}, {"name", "cut"}, {"data", "QUJD"}});
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += h;
  struct Case {
    const char* what;
    std::vector<std::string> writes;  // sent with a pause between them
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"a hello", {h}, {"ready"}},
      {"a hello in three writes", {h.substr(0, 1), h.substr(1, 5), h.substr(6)}, {"ready"}},
      {"a hello in fragments", client_fragments(TEXT, hello().dump(), 7), {"ready"}},
      {"a ping, then a hello", {client_frame(PING, "hi") + h}, {"pong: hi", "ready"}},
      {"a hundred hellos in one write", {hundred}, std::vector<std::string>(100, "ready")},
      {"an upload between hellos", {h + upload + h}, {"ready", "uploaded", "ready"}},
      {"a wrong token, an unknown type, a hello",
       {frame(wrong) + frame(unknown) + h},
       {"error: bad token", "error: unknown type", "ready"}},
  };
  RunningServer server(chat_serving({}, COUNTING_UPLOADS));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient chat(server.port());
    ASSERT_EQ(chat.handshake(), SAMPLE_RESPONSE);
    ASSERT_TRUE(chat.send_json(hello()));
    ASSERT_EQ(chat.text(), HELLO_READY);
    for (const std::string& w : c.writes) {
      std::this_thread::sleep_for(50ms);  // the chat is resting, or its frame under way
      ASSERT_TRUE(chat.send(w));
    }
    for (const std::string& expected : c.answers) {
      const auto f = chat.frame();
      ASSERT_TRUE(f);
      EXPECT_EQ(answer_of(*f), expected);
    }
    ASSERT_TRUE(chat.send(client_frame(CLOSE, "")));
    EXPECT_TRUE(chat.closed_by_peer());
  }
  EXPECT_TRUE(orvane::test::eventually([&] { return server.connections() == 0; }));
}

TEST(Server, PortInUseFailsWithASystemError) {
  RunningServer server(chat_serving({}));
  try {
    Server second({.port = static_cast<unsigned short>(server.port())});
    FAIL() << "a second listener bound the same port";
  } catch (const std::system_error& e) {
    // The words the application prints after "bridge error: ", the system's own.
#ifdef _WIN32
    EXPECT_EQ(e.code().value(), WSAEADDRINUSE);
    EXPECT_EQ(e.code().message(), win32::error_text(WSAEADDRINUSE));
#else
    EXPECT_EQ(e.code().message(), std::make_error_code(std::errc::address_in_use).message());
#endif
  }
}

TEST(Server, StopClosesTheListener) {
  int port = 0;
  {
    RunningServer server(chat_serving({}));
    port = server.port();
    RawClient c(port);
    ASSERT_EQ(c.handshake(), SAMPLE_RESPONSE);
  }
  EXPECT_THROW(RawClient{port}, std::system_error);
}

}  // namespace
}  // namespace orvane::chat::test
