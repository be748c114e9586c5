// The message loop of one chat connection, driven over a scripted connection with recording
// services: what the page receives for each message, and which messages end the connection.
#include "bridge/protocol.h"

#include <gtest/gtest.h>

#include "net/frames.h"
#include "net/read_ahead.h"
#include "services/arrangement.h"
#include "services/child_runner.h"
#include "services/live_jobs.h"
#include "support/fake_connection.h"
#include "support/scripted_peer.h"

namespace orvane::chat::test {
namespace {

using orvane::test::ScriptedPeer;

// Ends at its blank line, so the frames of a script follow as chunks of their own. The Origin and
// key are ones that `handshake` takes; RefusedHandshakeReadsNoFrames sends others and gets a 403.
const std::string REQUEST =
    "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: "
    "http://localhost:3000\r\n\r\n";

// Opcode 1 marks a text frame, the one kind that Chat::serve parses as a message.
std::string text(const Json& msg) { return client_frame(1, msg.dump()); }

// Works on its own copy, so the caller's object stays as it was. The token comes from the same
// token() that token_matches compares with, so the tests hold whatever the environment sets.
Json with_token(Json msg) {
  msg["token"] = token();
  return msg;
}

// What the page received after the 101 response: one wire text per frame.
std::vector<std::string> replies(const FakeConnection& conn) {
  // The first blank line ends the handshake response and everything behind it is frames, so the
  // connection must have answered the handshake before this is called.
  const auto end = conn.written.find("\r\n\r\n");
  return text_payloads(std::string_view(conn.written).substr(end + 4));
}

// Stands in for the real services and notes each call, in order, with the arguments it got. The
// lambdas keep `this`, so a Recorder has to outlive the Services made from it and stay where it
// is.
struct Recorder {
  std::vector<std::string> calls;
  // Read through `this` when a scan is served, so a test may replace it before or after it calls
  // services().
  Json scan_result =
      Json{{"tracks", Json::array({Json{{"index", 0}, {"name", "Kick"}, {"role", "drums"}}})}};

  Services services() {
    return Services{
        [this] {
          calls.push_back("scan");
          return scan_result;
        },
        [this](const std::string& name, const std::string& filename, std::span<char> data) {
          // The span only points at the upload's bytes, and the dispatcher releases the message
          // once this returns, so they are copied into the note here.
          calls.push_back("save_fx " + name + "|" + filename + "|" +
                          std::string(data.data(), data.size()));
          return Json{{"ok", true}, {"name", name}};
        },
        [this](const Json& plan, Connection& conn) {
          // dump() writes no blanks, so a noted plan reads {"sections":[]}, while the wire texts
          // in the expected replies have a blank after each colon and comma.
          calls.push_back("arrange " + plan.dump());
          send_text(conn, Json{{"type", "done"}});
        },
    };
  }
};

// Runs `handle` over the handshake and `frames`; the connection ends when they run out.
FakeConnection serve(const std::vector<std::string>& frames, const Services& services,
                     std::uint64_t max_frame = MAX_FRAME) {
  std::vector<std::string> chunks{REQUEST};
  chunks.insert(chunks.end(), frames.begin(), frames.end());
  FakeConnection conn(chunks);
  handle(conn, services, max_frame);
  return conn;
}

// Replies are compared as text, not as parsed JSON, so the blanks and the order of the keys in
// these constants count too.
const std::string READY = R"({"type": "ready"})";
const std::string BAD_TOKEN = R"({"type": "error", "msg": "bad token"})";
const std::string UNKNOWN_TYPE = R"({"type": "error", "msg": "unknown type"})";

// All cases go over one connection in order, so a refusal that ended the chat would also lose
// every reply after it. The message of type "nonsense" without a token shows the order of the
// tests in dispatch: it gets "bad token", not "unknown type".
TEST(Protocol, TokenIsTestedBeforeTheType) {
  // Same length as the token but other bytes, so only the byte comparison can refuse it; that
  // takes a token with a lower-case letter. The cases with "x" added or the first character cut
  // off differ in length, which alone sets `diff` to 1 in token_matches.
  std::string upper = token();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<Json, std::string> cases[] = {
      {with_token({{"type", "hello"}}), READY},
      {Json{{"type", "hello"}}, BAD_TOKEN},
      {Json{{"type", "hello"}, {"token", upper}}, BAD_TOKEN},
      {Json{{"type", "hello"}, {"token", token() + "x"}}, BAD_TOKEN},
      {Json{{"type", "hello"}, {"token", token().substr(1)}}, BAD_TOKEN},
      {Json{{"type", "hello"}, {"token", 1234}}, BAD_TOKEN},
      {Json{{"type", "hello"}, {"token", nullptr}}, BAD_TOKEN},
      {Json{{"type", "nonsense"}}, BAD_TOKEN},
      {with_token(Json::object()), UNKNOWN_TYPE},
      {with_token({{"type", "HELLO"}}), UNKNOWN_TYPE},
      {with_token({{"type", " hello"}}), UNKNOWN_TYPE},
      {with_token({{"type", 1}}), UNKNOWN_TYPE},
      {with_token({{"type", "hello"},
                   {"extra",
                    [] {
                      // No route reads "extra", so a field that the protocol does not know leaves
                      // the answer unchanged.
                      return Json::array({1, 2});
                    }()}}),
       READY},
  };
  std::vector<std::string> frames, expected;
  for (const auto& [msg, reply] : cases) {
    frames.push_back(text(msg));
    expected.push_back(reply);
  }
  Recorder rec;
  const auto conn = serve(frames, rec.services());
  EXPECT_EQ(replies(conn), expected);  // every refusal keeps the connection open
  EXPECT_TRUE(conn.closed);
}

// Every frame before the ping must pass without a reply and without ending the chat; the pong and
// the "ready" at the end prove that it was still served. Most carry a hello with the right token,
// so one that was wrongly taken as a message would show up as an additional "ready".
TEST(Protocol, FramesThatGetNoAnswer) {
  const std::string hello = with_token({{"type", "hello"}}).dump();
  Recorder rec;
  const auto conn = serve(
      {
          client_frame(1, "not json"), client_frame(1, ""),
          client_frame(
              1, "{\"token\": \"" + token() + "\", \"type\": \"hello\", \"bad\": \"\xff\xfe\"}"),
          client_frame(1, "{\"type\": \"hello\", \"token\": \"" + token() + "\"\xc0\xaf}"),
          client_frame(2, hello),   // binary
          client_frame(0, hello),   // continuation
          client_frame(10, hello),  // pong
          client_frame(3, hello),   // reserved
          client_frame(9, "are you there"),
          client_frame(1, hello, ""),  // unmasked frames are taken too
      },
      rec.services());
  const std::string after = conn.written.substr(conn.written.find("\r\n\r\n") + 4);
  // Compared as raw bytes, so the pong is checked as well. 0x8a is a final pong frame and 0x0d its
  // 13 bytes of payload; 0x81 is a final text frame and 0x11 the 17 bytes of READY. The first
  // literal stops after \x0d because the "a" of "are" would otherwise be read as a further hex
  // digit.
  EXPECT_EQ(after, std::string("\x8a\x0d") + "are you there" + "\x81\x11" + READY);
}

// Each case is followed by a valid hello, which would be answered if the chat went on, so an empty
// list of replies means that the connection ended at the case's own frame. The cap is 1000 bytes
// here: 1001 in one frame breaks it, and so do fragments of 600 and 401 bytes, each of which is
// below it, as the cap holds for the whole message.
TEST(Protocol, WhatEndsTheConnection) {
  const std::string hello = text(with_token({{"type", "hello"}}));
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"array", {client_frame(1, "[1, 2]")}},
      {"string", {client_frame(1, "\"hello\"")}},
      {"number", {client_frame(1, "5")}},
      {"null", {client_frame(1, "null")}},
      {"close", {client_frame(8, "")}},
      {"ping of 126 bytes", {client_frame(9, std::string(126, 'p'))}},
      {"frame above the cap", {client_frame(1, std::string(1001, ' '))}},
      {"message above the cap in fragments", client_fragments(1, std::string(1001, ' '), 600)},
      {"text frame inside an unfinished message", client_fragments(1, "{}", 1)},
  };
  for (const auto& [what, frames] : cases) {
    auto all = frames;
    // "{}" cut into pieces of one byte gives two frames. Without the second the message stays
    // open, and the hello added next is the text frame that may not come inside it. The branch
    // hangs on the label, so the two must be changed together: with both pieces sent, the message
    // would be complete and the hello answered.
    if (std::string_view(what).starts_with("text frame inside")) all.pop_back();
    all.push_back(hello);
    Recorder rec;
    const auto conn = serve(all, rec.services(), 1000);
    EXPECT_EQ(replies(conn), std::vector<std::string>{}) << what;
    EXPECT_TRUE(conn.closed) << what;
    // No Close frame goes back.
    EXPECT_EQ(conn.written.substr(conn.written.find("\r\n\r\n") + 4), "") << what;
  }
}

// The upload is a little over 300000 bytes, which at 65536 a piece makes five frames: four hold
// 262144 bytes and the fifth the rest. There is no "filename" in it, hence the empty middle part
// in the noted call.
TEST(Protocol, AMessageInFragmentsIsAnsweredAsTheSameMessageInOneFrame) {
  const Json upload =
      with_token({{"type", "upload_fx"}, {"name", "riser"}, {"data", std::string(300000, 'Q')}});
  Recorder whole_rec;
  const auto whole = serve({client_frame(9, "between"), text(upload)}, whole_rec.services());
  auto parts = client_fragments(1, upload.dump(), 64 * 1024);
  ASSERT_EQ(parts.size(), 5u);
  // A ping may come between the fragments of a message. It is answered at once, before the message
  // is complete, so the pong precedes the upload's answer here just as it does in the run with one
  // frame, and the two outputs can be compared whole.
  parts.insert(parts.begin() + 2, client_frame(9, "between"));
  Recorder rec;
  const auto fragmented = serve(parts, rec.services());
  EXPECT_EQ(rec.calls, whole_rec.calls);
  // Ends the test if there is no call, since the next check reads calls[0].
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0], "save_fx riser||" + std::string(300000, 'Q'));
  // The pong, then the answer, byte for byte as for the message in one frame.
  EXPECT_EQ(fragmented.written, whole.written);
  EXPECT_TRUE(fragmented.written.ends_with(
      text_frame(R"({"type": "uploaded", "ok": true, "name": "riser"})")));
}

// When `handshake` returns false, `handle` makes no Chat and goes straight to closing. The hello
// behind the request has the right token, so it would add a "ready" to the output if frames were
// read after all.
TEST(Protocol, RefusedHandshakeReadsNoFrames) {
  FakeConnection conn({"GET / HTTP/1.1\r\nOrigin: null\r\nSec-WebSocket-Key: k\r\n\r\n",
                       text(with_token({{"type", "hello"}}))});
  Recorder rec;
  handle(conn, rec.services());
  EXPECT_EQ(conn.written, "HTTP/1.1 403 Forbidden\r\n\r\n");
  EXPECT_TRUE(conn.closed);
}

TEST(Protocol, ServicesGetTheirFieldsWithDefaultsAndAnswersStartWithType) {
  Recorder rec;
  // A service that reports a failure in its result object is answered under the usual type:
  // `typed` copies the fields as they are, so this goes out as "scanned" with an "error" field,
  // not as a message of type "error".
  rec.scan_result = Json{{"error", "Live is not reachable"}};
  Recorder ok;
  const auto conn = serve(
      {
          text(with_token({{"type", "scan"}})),
          text(with_token({{"type", "upload_fx"}, {"name", "riser"}, {"data", "UklGRg=="}})),
          text(with_token({{"type", "upload_fx"}})),
          text(with_token({{"type", "build_arrangement"}})),
          text(
              with_token({{"type", "build_arrangement"}, {"plan", {{"sections", Json::array()}}}})),
      },
      rec.services());
  // The order of the keys is part of what is checked: `typed` puts "type" first, and "ok" and
  // "name" follow as the service set them.
  EXPECT_EQ(replies(conn), (std::vector<std::string>{
                               R"({"type": "scanned", "error": "Live is not reachable"})",
                               R"({"type": "uploaded", "ok": true, "name": "riser"})",
                               R"({"type": "uploaded", "ok": true, "name": ""})",
                               R"({"type": "done"})",
                               R"({"type": "done"})",
                           }));
  // Absent fields arrive as empty text and an absent plan as an empty object. The upload's data
  // reaches the service as it was sent, still in base64.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"scan", "save_fx riser||UklGRg==", "save_fx ||",
                                                 "arrange {}", R"(arrange {"sections":[]})"}));

  const auto scanned = serve({text(with_token({{"type", "scan"}}))}, ok.services());
  EXPECT_EQ(
      replies(scanned),
      std::vector<std::string>{
          R"({"type": "scanned", "tracks": [{"index": 0, "name": "Kick", "role": "drums"}]})"});
}

// An absent field counts as empty, but one that is there and holds something other than a string,
// null included, raises NotText. That happens while the arguments for save_fx are being collected,
// so the service is not called, and the answer is an "uploaded" with an error that names the
// field.
TEST(Protocol, UploadFieldsThatAreNoTextAreAnsweredAsAFailedUpload) {
  const std::pair<Json, const char*> cases[] = {
      {{{"name", 5}, {"data", "UklGRg=="}}, "name"},
      {{{"name", "riser"}, {"filename", Json::array({"a.wav"})}}, "filename"},
      {{{"name", "riser"}, {"data", Json::object()}}, "data"},
      {{{"name", "riser"}, {"data", nullptr}}, "data"},
  };
  std::vector<std::string> frames, expected;
  for (const auto& [fields, which] : cases) {
    Json msg = with_token({{"type", "upload_fx"}});
    for (const auto& [key, value] : fields.items()) msg[key] = value;
    frames.push_back(text(msg));
    expected.push_back(R"({"type": "uploaded", "error": "invalid upload: )" + std::string(which) +
                       R"( is no string"})");
  }
  frames.push_back(text(with_token({{"type", "hello"}})));
  expected.push_back(READY);
  Recorder rec;
  const auto conn = serve(frames, rec.services());
  EXPECT_EQ(replies(conn), expected);                // the connection stays open
  EXPECT_EQ(rec.calls, std::vector<std::string>{});  // nothing is stored
}

// The exception is caught in dispatch, around the route, so it costs one message and not the chat.
// The arrangement's has to come out through ReadAhead::during first, as that job takes turns. The
// last hello shows that the chat is still served.
TEST(Protocol, UnavailableServiceAnswersWithAnErrorAndKeepsTheConnection) {
  // The return type is written out because a lambda that only throws would be deduced to return
  // void, which does not fit a service that returns Json.
  Services services{
      []() -> Json { throw ServiceUnavailable("scan is not here"); },
      [](const std::string&, const std::string&, std::span<char>) -> Json {
        throw ServiceUnavailable("uploads are not here");
      },
      [](const Json&, Connection&) { throw ServiceUnavailable("arrangements are not here"); },
  };
  const auto conn = serve(
      {text(with_token({{"type", "scan"}})), text(with_token({{"type", "upload_fx"}})),
       text(with_token({{"type", "build_arrangement"}})), text(with_token({{"type", "hello"}}))},
      services);
  EXPECT_EQ(replies(conn), (std::vector<std::string>{
                               R"({"type": "error", "msg": "scan is not here"})",
                               R"({"type": "error", "msg": "uploads are not here"})",
                               R"({"type": "error", "msg": "arrangements are not here"})", READY}));
}

TEST(Protocol, BuildHandsTheKindAsReceivedToTheRunnerInTheSlot) {
  std::vector<std::string> kinds;
  set_build_runner([&](const Json& kind, Connection& conn) {
    kinds.push_back(kind.dump());
    send_text(conn, Json{{"type", "done"}, {"kind", kind}});
  });
  Recorder rec;
  const auto conn = serve(
      {text(with_token({{"type", "build"}, {"kind", "hiphop"}})),
       text(with_token({{"type", "build"}})), text(with_token({{"type", "build"}, {"kind", 5}})),
       text(with_token({{"type", "build"}, {"kind", nullptr}}))},
      rec.services());
  // The slot outlives this test and the runner in it refers to the local `kinds`, so it is
  // replaced before that goes away. LoneSurrogatesAndNumbersBeyondRangeAreAnswered sets no runner
  // itself and counts on finding run_build.
  set_build_runner(run_build);
  // An absent kind becomes the empty string, which dumps as two quotes, while an explicit null
  // stays null.
  EXPECT_EQ(kinds, (std::vector<std::string>{"\"hiphop\"", "\"\"", "5", "null"}));
  EXPECT_EQ(replies(conn).size(), 4u);
}

// A kind of any JSON type is answered; an array or an object names no builder, like a number, and
// the chat's next message is served.
TEST(Protocol, BuildKindOfAnyTypeIsAnswered) {
  // The expected texts are spliced into a JSON string on the wire, so the quotes inside a kind are
  // written with their backslash.
  const std::pair<Json, std::string> cases[] = {
      {Json::array({"hiphop"}), R"(unknown or demo-only build: [\"hiphop\"])"},
      {Json::array(), "unknown or demo-only build: []"},
      {Json{{"kind", "hiphop"}}, R"(unknown or demo-only build: {\"kind\": \"hiphop\"})"},
      {Json::object(), "unknown or demo-only build: {}"},
      {Json(7), "unknown or demo-only build: 7"},
  };
  set_build_runner(run_build);
  for (const auto& [kind, msg] : cases) {
    Recorder rec;
    const auto conn = serve({text(with_token({{"type", "build"}, {"kind", kind}})),
                             text(with_token({{"type", "hello"}}))},
                            rec.services());
    EXPECT_EQ(replies(conn),
              (std::vector<std::string>{R"({"type": "error", "msg": ")" + msg + R"("})", READY}))
        << kind.dump();
  }
}

// A scripted connection whose reads never wait, so it is read ahead while a job holds its thread.
class EagerConnection : public FakeConnection {
 public:
  using FakeConnection::FakeConnection;
  // Stays true once the script has run out, as on a socket, where the end of the stream also
  // counts as readable. That is how a chat that simply stops is noticed while its build waits.
  bool readable_within(std::chrono::milliseconds) override { return true; }
};

// A build whose chat leaves before its turn, whatever it sent first, is not run, and nothing
// more is answered; one that stays is run and the rest is answered after it. Past the bound of
// what is read ahead, nothing more is read until the build has run.
TEST(Protocol, ABuildWhoseChatLeftBeforeItsTurnIsNotRun) {
  const std::string build = text(with_token({{"type", "build"}, {"kind", "hiphop"}}));
  const std::string hello = text(with_token({{"type", "hello"}}));
  const std::string close = client_frame(8, "");
  std::string many;
  // Runs to READ_AHEAD_FRAMES inclusive, so it makes one hello more than the bound. The Close
  // frame behind them is then out of reach while the build waits: the build runs, and all
  // READ_AHEAD_FRAMES + 1 hellos are answered after it.
  for (std::size_t i = 0; i <= READ_AHEAD_FRAMES; ++i) many += hello;
  struct Case {
    const char* what;
    std::vector<std::string> frames;
    // Expected counts: how often the build runs, and how many hellos are answered.
    std::size_t runs, readies;
  };
  const Case cases[] = {
      {"a Close frame in the same read", {build + close, hello}, 0, 0},
      {"a hello, then the end of the stream", {build, hello}, 0, 0},
      {"a ping, then a Close frame", {build, client_frame(9, "?") + close, hello}, 0, 0},
      {"a hello, then a frame the reader refuses",
       {build + hello + client_fragments(1, "{}", 1)[0] + hello},
       0,
       0},
      {"more than is read ahead, then a Close frame",
       {build + many + close},
       1,
       READ_AHEAD_FRAMES + 1},
  };
  std::size_t runs = 0;
  set_build_runner([&](const Json& kind, Connection& conn) {
    // Does what a real job has to do first: take_turn answers false when the chat has left, and
    // the job then ends without sending anything.
    if (!take_turn(conn)) return;
    ++runs;
    send_text(conn, Json{{"type", "done"}, {"kind", kind}});
  });
  for (const auto& c : cases) {
    runs = 0;
    std::vector<std::string> chunks{REQUEST};
    chunks.insert(chunks.end(), c.frames.begin(), c.frames.end());
    EagerConnection conn(chunks);
    handle(conn);
    EXPECT_EQ(runs, c.runs) << c.what;
    const auto got = replies(conn);
    // Together with the count of READY below, this leaves room for just the build's own "done", so
    // no other reply can slip in unnoticed.
    EXPECT_EQ(got.size(), c.runs + c.readies) << c.what;
    EXPECT_EQ(std::count(got.begin(), got.end(), READY), static_cast<long>(c.readies)) << c.what;
    EXPECT_TRUE(conn.closed) << c.what;
  }
  set_build_runner(run_build);
}

// Every object with the right token is answered as its type promises, also when it holds a
// surrogate escape without its partner (a browser writes one for a name cut inside an emoji) or
// a number beyond a double's range: the first reads as U+FFFD, the second meets the rule of its
// field.
TEST(Protocol, LoneSurrogatesAndNumbersBeyondRangeAreAnswered) {
  // Holds its own quotes and is pasted into raw JSON without escaping, so the token must contain
  // no quote, backslash or control character.
  const std::string tok = "\"" + token() + "\"";
  // The messages are written as raw text because a Json value could not carry them: 1e400 is above
  // the largest double, about 1.8e308, and a lone surrogate has no valid UTF-8 form. In the token
  // or the type, the U+FFFD put in its place makes the comparison fail; in a name it is kept and
  // sent back.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"token": )" + tok + R"(, "type": "hello", "note": "\ud83d"})", READY},
      {R"({"token": )" + tok + R"(, "type": "hello", "level": 1e400})", READY},
      {R"({"token": "\ud83d", "type": "hello"})", BAD_TOKEN},
      {R"({"token": 1e400, "type": "hello"})", BAD_TOKEN},
      {R"({"token": )" + tok + R"(, "type": "hello\udc00"})", UNKNOWN_TYPE},
      {R"({"token": )" + tok + R"(, "type": -1e400})", UNKNOWN_TYPE},
      {R"({"token": )" + tok + R"(, "type": "upload_fx", "name": "Boom \ud83d", "data": ""})",
       R"({"type": "uploaded", "ok": true, "name": "Boom \ufffd"})"},
      {R"({"token": )" + tok + R"(, "type": "upload_fx", "name": 1e400})",
       R"({"type": "uploaded", "error": "invalid upload: name is no string"})"},
      {R"({"token": )" + tok + R"(, "type": "build", "kind": 1e400})",
       R"({"type": "error", "msg": "unknown or demo-only build: Infinity"})"},
      {R"({"token": )" + tok + R"(, "type": "build", "kind": "hiphop\ud83d"})",
       R"({"type": "error", "msg": "unknown or demo-only build: hiphop\ufffd"})"},
      {R"({"token": )" + tok +
           R"(, "type": "build_arrangement", "plan": {"sections": [{"bars": 1e400}]}})",
       R"({"type": "error", "msg": "section 0 bars must be a whole number, not Infinity"})"},
      {R"({"token": )" + tok +
           R"(, "type": "build_arrangement", "plan": {"fx": [{"name": "\ud83d", "bar": -1e400}]}})",
       R"({"type": "error", "msg": "effect 0 bar must be a whole number, not -Infinity"})"},
      {R"({"token": )" + tok +
           R"(, "type": "build_arrangement", "plan": {"instruments": [{"track_index": 1e400}]}})",
       R"({"type": "error", "msg": "placement 0: track_index must be a whole number, not )"
       R"(Infinity"})"},
  };
  // Would answer any command with success, so a plan that passed the checks by mistake shows up in
  // live.commands() below.
  ScriptedPeer live(ScriptedPeer::json([](const Json&) { return R"({"status": "ok"})"; }));
  Recorder rec;
  Services services = rec.services();
  // Swaps the recorder's stub for the real arrangement builder, pointed at the scripted peer,
  // since the expected messages about sections, effects and placements come from its own checks of
  // the plan.
  services.build_arrangement = [&](const Json& plan, Connection& conn) {
    build_arrangement(plan, conn, {live.port(), std::chrono::seconds(5)});
  };
  for (const auto& [message, answer] : cases) {
    const auto conn = serve({client_frame(1, message)}, services);
    EXPECT_EQ(replies(conn), std::vector<std::string>{answer}) << message;
  }
  EXPECT_EQ(live.commands(), std::vector<std::string>{});  // no plan got as far as Live
}

}  // namespace
}  // namespace orvane::chat::test
