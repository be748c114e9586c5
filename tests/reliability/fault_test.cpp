// Faults around the chat listener, in this process on a free port: peers that vanish in the
// middle of a build, an upload or a frame; a remote script that fails in the middle of a build or
// an arrangement; the largest upload, and a frame announcing more than the cap; frames that stall
// holding the payload budget, and a full house of idle peers around a chat that is uploading.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "app/runner.h"
#include "live/bridge.h"
#include "services/arrangement.h"
#include "services/fx_store.h"
#include "support/base64_encode.h"
#include "support/reliability.h"

namespace orvane::reliability {

using namespace std::chrono_literals;
namespace {

using chat::test::client_frame;

// Services that store uploads in `dir` and lay out arrangements on the simulator at `port` with
// a short limit for each reply.
chat::Services services_for(const std::filesystem::path& dir, int port = 0,
                            std::chrono::milliseconds limit = 12s) {
  return {
      [] {
        return Json{{"tracks", Json::array()}};
      },
      [dir](const std::string& name, const std::string& filename, std::span<char> data) {
        return chat::save_fx_in_place(name, filename, data, dir);
      },
      [port, limit](const Json& plan, chat::Connection& conn) {
        chat::build_arrangement(plan, conn, {.port = port, .limit = limit});
      },
  };
}

bool answers_hello(RawClient& c) {
  return c.send_json(with_token({{"type", "hello"}})) && c.text(30s) == R"({"type": "ready"})";
}

TEST(Fault, PeersVanishingMidBuildMidUploadMidFrameLeaveNoThreadBehind) {
  Sim sim;
  ::setenv("ORVANE_BRIDGE_PORT", std::to_string(sim.port()).c_str(), 1);
  chat::set_build_runner(app::run_build_imported);
  test::TempDir uploads;
  const chat::Services services = services_for(uploads.path());
  RunningServer server(chat_serving({}, services));
  const std::size_t idle_threads = thread_count();

  {
    // Mid-build: gone after the first progress line of a build that pauses as it narrates.
    auto building = chat_client(server.port());
    building->send_json(with_token({{"type", "build"}, {"kind", "hiphop"}}));
    const Json first = next_message(*building);
    EXPECT_EQ(first.value("type", ""), "progress") << first.dump();

    // Mid-upload: a frame announcing 8 MiB, of which 1 MiB arrives.
    auto uploading = chat_client(server.port());
    const std::string upload = client_frame(
        1, with_token({{"type", "upload_fx"}, {"name", "cut"}, {"data", std::string(8 << 20, 'A')}})
               .dump());
    uploading->send(upload.substr(0, 1 << 20));

    // Mid-frame: one header byte; and half a header closed with a reset.
    auto one_byte = chat_client(server.port());
    one_byte->send("\x81");
    auto reset = chat_client(server.port());
    reset->send(std::string("\x81\xfe\x01", 3));
    // Give the listener's threads the partial bytes before the peers go.
    std::this_thread::sleep_for(100ms);
    const linger abort_on_close{1, 0};
    ::setsockopt(reset->fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  }

  // The build runs to its end unheard; then every thread of the four peers ends.
  EXPECT_TRUE(eventually([&] { return thread_count() == idle_threads; }))
      << thread_count() << " threads, " << idle_threads << " before";
  EXPECT_TRUE(std::filesystem::is_empty(uploads.path()));
  const auto after = chat_client(server.port());
  EXPECT_TRUE(answers_hello(*after));
}

// What a chat sees of one request while the remote script misbehaves: its messages up to the
// first "done" or "error", and any that follow a hello sent after it.
std::vector<Json> exchange(RawClient& c, const Json& request) {
  std::vector<Json> seen;
  c.send_json(with_token(request));
  for (;;) {
    Json m = next_message(c, 30s);
    seen.push_back(m);
    if (m.is_null() || m["type"] != "progress") break;
  }
  c.send_json(with_token({{"type", "hello"}}));
  for (Json m = next_message(c, 30s); !m.is_null(); m = next_message(c, 2s)) {
    seen.push_back(m);
    if (m == READY) break;
  }
  return seen;
}

int count_type(const std::vector<Json>& seen, const char* type) {
  int n = 0;
  for (const auto& m : seen) n += m.is_object() && m["type"] == type;
  return n;
}

// The Afro Latin loop's tracks, for the mix to work on.
const char* const MIX_TRACKS = "Kick,Bass,Perc,Hats,Shaker,Horn,Vocal";

// A builder that asks the remote script once with a short limit; it never gets past the wait
// when the script is slower.
void impatient_build(builders::Sink& out) {
  live::Bridge bridge(300ms, "127.0.0.1", 0);
  bridge.open();
  out.write("asking\n");
  bridge.send("get_session_info");
  out.write("answered\n");
}
const std::vector<app::Mod> IMPATIENT = {{"impatient", impatient_build}};

TEST(Fault, RemoteScriptFailingMidRequestGivesExactlyOneError) {
  struct Case {
    const char* what;
    std::vector<std::string> sim_args;
    Json request;
    const char* error;  // the "msg" of the one error; "" when any text will do
  };
  const Json plan = Json::parse(
      R"({"sections": [{"bars": 4}], "instruments": [{"track_index": 0, "section_index": 0}]})");
  const std::vector<Case> cases = {
      {"build, closed without reply",
       {"--close-after", "3", "--tracks", MIX_TRACKS},
       {{"type", "build"}, {"kind", "afrolatin_mix"}},
       ""},
      {"build, reply later than the limit",
       {"--latency-ms", "1500"},
       {{"type", "build"}, {"kind", "impatient"}},
       "Connection timed out"},
      {"arrangement, closed without reply",
       {"--close-after", "2"},
       {{"type", "build_arrangement"}, {"plan", plan}},
       "the remote script sent no reply"},
      {"arrangement, unreadable reply",
       {"--garbage-after", "2"},
       {{"type", "build_arrangement"}, {"plan", plan}},
       "the remote script's reply is not valid UTF-8"},
      {"arrangement, reply later than the limit",
       {"--latency-ms", "1500"},
       {{"type", "build_arrangement"}, {"plan", plan}},
       "Connection timed out"},
  };
  test::TempDir uploads;
  chat::set_build_runner([](const Json& kind, chat::Connection& conn) {
    app::run_build_from(kind == "impatient" ? IMPATIENT : app::MODS, kind, conn);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sim sim(c.sim_args);
    ::setenv("ORVANE_BRIDGE_PORT", std::to_string(sim.port()).c_str(), 1);
    const chat::Services services = services_for(uploads.path(), sim.port(), 300ms);
    RunningServer server(chat_serving({}, services));
    const auto chat = chat_client(server.port());

    const std::vector<Json> seen = exchange(*chat, c.request);
    EXPECT_EQ(count_type(seen, "error"), 1) << Json(seen).dump();
    EXPECT_EQ(count_type(seen, "done"), 0) << Json(seen).dump();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), READY) << "the chat goes on";
    const Json& error = seen[seen.size() - 2];
    EXPECT_EQ(error.value("type", ""), "error");
    if (*c.error) {
      EXPECT_EQ(error.value("msg", ""), c.error);
    }
  }
}

// A build whose replies are unreadable carries on: each counts as an empty reply.
TEST(Fault, BuildWithUnreadableRepliesStillEndsOnce) {
  Sim sim({"--garbage-after", "2", "--tracks", MIX_TRACKS});
  ::setenv("ORVANE_BRIDGE_PORT", std::to_string(sim.port()).c_str(), 1);
  chat::set_build_runner(app::run_build_imported);
  test::TempDir uploads;
  const chat::Services services = services_for(uploads.path());
  RunningServer server(chat_serving({}, services));
  const auto chat = chat_client(server.port());
  const std::vector<Json> seen = exchange(*chat, {{"type", "build"}, {"kind", "afrolatin_mix"}});
  EXPECT_EQ(count_type(seen, "error") + count_type(seen, "done"), 1) << Json(seen).dump();
  EXPECT_EQ(seen.back(), READY);
}

using orvane::test::base64;

TEST(Fault, UploadOfA47MiBSampleIsStoredWhole) {
  test::TempDir uploads;
  const chat::Services services = services_for(uploads.path());
  RunningServer server(chat_serving({}, services));
  std::string sample(47 << 20, '\0');
  std::mt19937_64 random(47);
  for (std::size_t i = 0; i + 8 <= sample.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(sample.data() + i, &v, 8);
  }
  const std::string text = with_token({{"type", "upload_fx"},
                                       {"name", "Big Riser"},
                                       {"filename", "big.wav"},
                                       {"data", base64(sample)}})
                               .dump();
  ASSERT_LT(text.size(), chat::MAX_FRAME);
  ASSERT_GT(text.size(), chat::MAX_FRAME - (2 << 20)) << "the upload is near the cap";

  const auto chat = chat_client(server.port());
  ASSERT_TRUE(chat->send(client_frame(1, text, "k3y!")));
  EXPECT_EQ(chat->text(120s), R"({"type": "uploaded", "ok": true, "name": "Big Riser"})");
  EXPECT_TRUE(test::read_file(uploads.path() / "Big_Riser+dd78c3c45143d7b2__big.wav") == sample);
}

TEST(Fault, FrameAnnouncingMoreThanTheCapIsRefusedBeforeItsPayload) {
  test::TempDir uploads;
  const chat::Services services = services_for(uploads.path());
  RunningServer server(chat_serving({}, services));
  const auto chat = chat_client(server.port());
  ASSERT_TRUE(answers_hello(*chat));
  const long peak_before = status_kib("VmHWM");

  for (const std::uint64_t announced : {chat::MAX_FRAME + 1, std::uint64_t{1} << 62}) {
    SCOPED_TRACE(announced);
    const auto peer = chat_client(server.port());
    std::string head = "\x81\xff";
    for (int shift = 56; shift >= 0; shift -= 8)
      head.push_back(static_cast<char>(announced >> shift));
    head += "k3y!";
    peer->send(head + std::string(1 << 20, 'x'));
    std::string before;
    EXPECT_TRUE(peer->closed_by_peer(15s, &before));
    EXPECT_EQ(before, "");
  }
  const long grown = status_kib("VmHWM") - peak_before;
  EXPECT_LT(grown, 16 * 1024) << "KiB grown at the peak";
  EXPECT_TRUE(answers_hello(*chat));
}

// The opening bytes of a masked text frame announcing `announced` payload bytes, followed by the
// first `sent` of them.
std::string frame_start(std::uint64_t announced, std::size_t sent) {
  std::string head = "\x81\xff";
  for (int shift = 56; shift >= 0; shift -= 8)
    head.push_back(static_cast<char>(announced >> shift));
  return head + "k3y!" + std::string(sent, 'x');
}

// The frame of an upload message with the token.
std::string upload_frame(const std::string& name, const std::string& sample) {
  return client_frame(
      1,
      with_token(
          {{"type", "upload_fx"}, {"name", name}, {"filename", "fx.wav"}, {"data", base64(sample)}})
          .dump(),
      "k3y!");
}

TEST(Fault, StalledFramesEndAndGiveTheirBudgetToTheUploadWaitingBehind) {
  test::TempDir uploads;
  const chat::Services services = services_for(uploads.path());
  RunningServer server(chat_serving({.stall_limit = 3s}, services));

  // Four frames of peers that never showed the token announce the largest payloads and stop after
  // a few bytes: one holds the strangers' whole share, the others wait for it.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(chat_client(server.port()));
    stalled.back()->send(frame_start(chat::STRANGERS_SHARE, 1000));
  }
  ASSERT_TRUE(eventually(
      [] { return chat::payload_budget().held_by_strangers() == chat::STRANGERS_SHARE; }));

  // An upload that is its chat's first message, a stranger's too, completes once they are ended,
  // and every share comes back.
  const std::string sample(3 << 20, 's');
  const auto chat = chat_client(server.port());
  ASSERT_TRUE(chat->send(upload_frame("Riser", sample)));
  EXPECT_EQ(chat->text(60s), R"({"type": "uploaded", "ok": true, "name": "Riser"})");
  EXPECT_TRUE(test::read_file(uploads.path() / "Riser+d7dde2bb587d13f2__fx.wav") == sample);
  for (auto& peer : stalled) {
    std::string before;
    EXPECT_TRUE(peer->closed_by_peer(10s, &before));
    EXPECT_EQ(before, "");
  }
  EXPECT_TRUE(eventually([] { return chat::payload_budget().held() == 0; }));

  // A frame that arrives slowly, a piece at a time within the limit, keeps going.
  const std::string hello = client_frame(
      1, with_token({{"type", "hello"}, {"pad", std::string(2000, 'p')}}).dump(), "k3y!");
  const std::size_t pieces = 10;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t from = hello.size() * i / pieces;
    ASSERT_TRUE(chat->send(hello.substr(from, hello.size() * (i + 1) / pieces - from)));
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_EQ(chat->text(), R"({"type": "ready"})");
}

TEST(Fault, FullHouseOfIdlePeersLeavesTheArrivingUploadToTheLast) {
  constexpr std::size_t CAP = 8;
  test::TempDir uploads;
  const chat::Services services = services_for(uploads.path());
  RunningServer server(chat_serving({.max_connections = CAP}, services));

  // A chat whose first message is an upload, sent in pieces while the house fills and idle
  // peers keep coming, each taking a place of one that has not spoken.
  std::string sample(4 << 20, '\0');
  std::mt19937_64 random(4);
  for (auto& b : sample) b = static_cast<char>(random());
  const std::string upload = upload_frame("Sweep", sample);
  const auto chat = chat_client(server.port());
  std::vector<std::unique_ptr<RawClient>> idle;
  const std::size_t newcomers = 6 * CAP;
  std::size_t sent = 0;
  for (std::size_t i = 0; i < newcomers; ++i) {
    const std::size_t upto = upload.size() * (i + 1) / (newcomers + 1);
    ASSERT_TRUE(chat->send(std::string_view(upload).substr(sent, upto - sent))) << i;
    sent = upto;
    // Every other one stays in its handshake.
    idle.push_back(i % 2 ? chat_client(server.port()) : std::make_unique<RawClient>(server.port()));
  }
  ASSERT_TRUE(chat->send(std::string_view(upload).substr(sent)));
  EXPECT_EQ(chat->text(60s), R"({"type": "uploaded", "ok": true, "name": "Sweep"})");
  EXPECT_TRUE(test::read_file(uploads.path() / "Sweep+dfdd7fcf67ed7262__fx.wav") == sample);
  EXPECT_EQ(server.connections(), CAP);
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A build message with `extra` as the text of its field "x".
std::string build_with(const std::string& kind, const std::string& extra) {
  return R"({"token": ")" + chat::token() + R"(", "type": "build", "kind": ")" + kind +
         R"(", "x": )" + extra + "}";
}

TEST(Fault, MessagesNestedTooDeeplyAreIgnoredAndTheChatGoesOn) {
  chat::set_build_runner(app::run_build_imported);
  test::TempDir uploads;
  const chat::Services services = services_for(uploads.path());
  RunningServer server(chat_serving({}, services));
  const auto chat = chat_client(server.port());
  // The message object is one level; its field may add the rest up to the limit.
  chat->send(client_frame(1, build_with("A", nested(MAX_JSON_DEPTH - 1))));
  chat->send(client_frame(1, build_with("B", nested(MAX_JSON_DEPTH))));
  chat->send(client_frame(1, build_with("C", nested(1'000'000))));
  chat->send(client_frame(1, R"({"token": ")" + chat::token() +
                                 R"(", "type": "build_arrangement", "plan": {"sections": )" +
                                 nested(1'000'000) + "}}"));
  chat->send(client_frame(1, build_with("D", "0")));
  EXPECT_EQ(chat->text(), R"({"type": "error", "msg": "unknown build: A"})");
  EXPECT_EQ(chat->text(), R"({"type": "error", "msg": "unknown build: D"})");

  // Reply lines from the remote script meet the same limit.
  EXPECT_EQ(live::parse_reply(nested(MAX_JSON_DEPTH + 1)), Json::object());
  EXPECT_THROW(live::parse_reply_strict(nested(MAX_JSON_DEPTH + 1)), std::runtime_error);
  EXPECT_EQ(live::parse_reply_strict(nested(MAX_JSON_DEPTH)).size(), 1u);
}

}  // namespace
}  // namespace orvane::reliability
