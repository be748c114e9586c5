// The frame reader and the frame writers over a scripted connection.
#include "net/frames.h"

#include <gtest/gtest.h>

#include "support/fake_connection.h"

namespace orvane::chat::test {
namespace {

TEST(FrameReader, PayloadsOfEverySizeMaskedOrNot) {
  // The sizes sit on both sides of the length forms: up to 125 in the second byte, 126 to 65535 in
  // two more bytes, from 65536 in eight. 125 and 3333333 both leave 5 bytes over after unmask's
  // eight-byte steps, so its byte-wise tail runs too.
  for (std::size_t n : {0, 1, 125, 126, 65535, 65536, 200000, 3333333}) {
    std::string payload(n, '\0');
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(i * 7 + 3);
    for (std::string key : {"", "\x01\x80\xff\x37"}) {
      // The frame arrives in small pieces, followed by a second frame.
      FakeConnection conn(pieces(client_frame(2, payload, key) + client_frame(9, "next"), 333));
      const auto frame = recv_frame(conn);
      ASSERT_TRUE(frame) << n;
      EXPECT_EQ(frame->opcode, 2);
      EXPECT_EQ(frame->payload, payload) << n << (key.empty() ? " unmasked" : " masked");
      // Every recv_frame call builds a new unbuffered reader, so this frame is found only if the
      // first call took no byte beyond its own.
      const auto next = recv_frame(conn);
      ASSERT_TRUE(next);
      EXPECT_EQ(next->opcode, 9);
      EXPECT_EQ(next->payload, "next");
      EXPECT_FALSE(recv_frame(conn));
    }
  }
}

// The first byte 0xf1 gives opcode 1 and FIN once masked with 0x0F and 0x80; the second, 0xfe, is
// the mask bit with 126, so two length bytes follow.
TEST(FrameReader, HeaderBitsAndLongLengthForms) {
  // RSV bits set are not examined; a length need not use its shortest form.
  std::string f = "\xf1\xfe";
  // The explicit count keeps the leading zero byte, at which a plain literal would end. The length
  // is 3 and the key "abcd", so the first payload byte becomes 0x01 ^ 0x61 = 0x60.
  f += std::string("\x00\x03", 2) + "abcd";
  f += std::string("\x01\x02\x03", 3);
  FakeConnection conn({f});
  const auto frame = recv_frame(conn);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, 1);
  EXPECT_EQ(frame->payload, std::string("\x60\x60\x60", 3));
}

TEST(FrameReader, EndOfStreamInsideAFrameEndsTheConnection) {
  const std::string full = client_frame(1, std::string(300, 'a'));
  // 300 bytes need the two-byte length, so the cuts fall after the first header byte, inside the
  // length, just behind it, and one byte short of the whole payload.
  for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{6}, full.size() - 1}) {
    FakeConnection conn({full.substr(0, cut)});
    EXPECT_FALSE(recv_frame(conn)) << cut;
  }
}

TEST(FrameReader, LengthAboveTheCapEndsTheConnectionBeforeThePayload) {
  auto header = [](std::uint64_t n) {
    // Mask bit and 127: eight length bytes follow, highest first, then the four key bytes that
    // "mask" stands in for.
    std::string h = "\x81\xff";
    for (int s = 56; s >= 0; s -= 8) h.push_back(static_cast<char>(n >> s));
    return h + "mask";
  };
  FakeConnection over({header(MAX_FRAME + 1), std::string(1000, 'x')});
  EXPECT_THROW(recv_frame(over), std::system_error);
  // 2 + 8 bytes: the length is checked before the key is read, so even the key stays in the
  // stream.
  EXPECT_EQ(over.consumed, 10u);  // the header and no more

  // The largest length there is: the reader compares it with the room left under the cap instead
  // of adding to it, so nothing can wrap round.
  FakeConnection huge({header(~std::uint64_t{0})});
  EXPECT_THROW(recv_frame(huge), std::system_error);

  // At the cap the frame is read, and a short cap is honoured.
  FakeConnection at({client_frame(1, "12345")});
  EXPECT_EQ(recv_frame(at, 5)->payload, "12345");
  FakeConnection above({client_frame(1, "123456")});
  EXPECT_THROW(recv_frame(above, 5), std::system_error);
}

std::string joined(const std::vector<std::string>& frames) {
  std::string out;
  for (const auto& f : frames) out += f;
  return out;
}

TEST(FrameReader, FragmentsAreOneMessageWithControlFramesDeliveredBetween) {
  std::string payload(200000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13 + 1);
  for (int opcode : {1, 2}) {
    for (std::size_t read : {std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      auto parts = client_fragments(opcode, payload, 64 * 1024);
      // 200000 = 3 * 65536 + 3392, hence three full fragments and a short one.
      ASSERT_EQ(parts.size(), 4u);
      // Inserting the later position first keeps the earlier index valid. The order becomes
      // fragment, pong, fragment, ping, fragment, fragment, which is why the pong is expected
      // first.
      parts.insert(parts.begin() + 2, client_frame(9, "ping"));
      parts.insert(parts.begin() + 1, client_frame(10, "pong"));
      FakeConnection conn(pieces(joined(parts) + client_frame(1, "after"), read));
      // One reader must serve the whole stream: it holds both the bytes read ahead and the
      // unfinished message between calls to next().
      FrameReader reader(conn);
      std::vector<std::pair<int, std::string>> got;
      while (auto frame = reader.next()) got.emplace_back(frame->opcode, frame->payload.view());
      const std::vector<std::pair<int, std::string>> want = {
          {10, "pong"}, {9, "ping"}, {opcode, payload}, {1, "after"}};
      EXPECT_EQ(got, want) << opcode << " " << read;
    }
  }
  // Fragments of no bytes, and a message whose only fragment is empty.
  auto open = [](std::string f) {
    f[0] = static_cast<char>(f[0] & 0x7F);  // FIN clear
    return f;
  };
  // Two messages: "" + "ab" + "", ended by an empty fragment with FIN, and then "" + "".
  FakeConnection empty({open(client_frame(1, "")) + open(client_frame(0, "ab")) +
                        client_frame(0, "") + open(client_frame(1, "")) + client_frame(0, "")});
  FrameReader reader(empty);
  EXPECT_EQ(reader.next()->payload, "ab");
  const auto none = reader.next();
  // An empty message is still a frame, distinct from the empty optional that means the end of the
  // stream. Its opcode is the first fragment's 1, not the 0 of the continuation that ended it.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->opcode, 1);
  EXPECT_EQ(none->payload, "");
}

TEST(FrameReader, AStrayContinuationIsDeliveredAsItCame) {
  // With FIN or without: no message was begun, so neither adds to anything.
  std::string without_fin = client_frame(0, "stray");
  without_fin[0] = 0x00;  // FIN clear
  // With message_op_ at -1 the reader takes a continuation down the path of single frames, so the
  // one without FIN does not make it wait for more, and the text frame after it is no protocol
  // error.
  FakeConnection conn({client_frame(0, "lost") + without_fin + client_frame(1, "hello")});
  FrameReader reader(conn);
  for (const auto& [opcode, payload] : {std::pair{0, "lost"}, {0, "stray"}, {1, "hello"}}) {
    const auto frame = reader.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, opcode);
    EXPECT_EQ(frame->payload, payload);
  }
}

TEST(FrameReader, ANewMessageInsideAnUnfinishedOneIsAProtocolError) {
  for (int opcode : {1, 2}) {
    auto parts = client_fragments(1, "first half, second half", 10);
    // Placed after the first fragment, which lacks FIN, so a message is open when this frame's
    // header is read. Both data opcodes must be refused there.
    parts.insert(parts.begin() + 1, client_frame(opcode, "{}"));
    FakeConnection conn({joined(parts)});
    FrameReader reader(conn);
    try {
      // A single call meets the error: the first fragment completes nothing, so next() goes
      // straight on to the intruding frame.
      reader.next();
      ADD_FAILURE() << opcode;
    } catch (const std::system_error& e) {
      // The code is compared because a message over the cap also throws std::system_error, with
      // message_size.
      EXPECT_EQ(e.code(), std::errc::protocol_error) << opcode;
    }
  }
}

TEST(FrameReader, TheCapCountsTheWholeMessage) {
  const std::string at_cap(1000, 'c');
  // Fragments of 600 and 400 bytes: the second may take 1000 - 600 = 400, so it just fits. With
  // one byte more it announces 401 and is refused.
  FakeConnection fits({joined(client_fragments(1, at_cap, 600))});
  EXPECT_EQ(FrameReader(fits, 1000).next()->payload, at_cap);

  // The second fragment's header takes the message past the cap: nothing of it is read.
  const auto over = client_fragments(1, at_cap + "c", 600);
  FakeConnection past({joined(over)});
  // Unbuffered, so that consumed counts just what the parser asked for; a buffered reader would
  // have pulled in payload bytes ahead of the check.
  EXPECT_THROW(FrameReader(past, 1000, &payload_budget(), false).next(), std::system_error);
  EXPECT_EQ(past.consumed, over[0].size() + 4);  // the header's 2 bytes and the length's 2
}

TEST(FrameWriter, TextFrameHeaders) {
  struct Case {
    std::size_t n;
    // A std::string, since headers with zero bytes need their length given.
    std::string header;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    // A message whose wire text is exactly n bytes long: {"a": "..."} is 9 bytes plus the text.
    if (c.n < 9) {
      // No such object is shorter than 9 bytes, so text_frame is called directly. Comparing its
      // whole output with the header works because 0 is the only size here below 9.
      EXPECT_EQ(text_frame(std::string(c.n, 'x')), c.header);
      continue;
    }
    const Json msg{{"a", std::string(c.n - 9, 'x')}};
    FakeConnection conn;
    send_text(conn, msg);
    EXPECT_EQ(conn.written.substr(0, c.header.size()), c.header) << c.n;
    EXPECT_EQ(conn.written.substr(c.header.size()), to_wire(msg)) << c.n;
  }
}

TEST(FrameWriter, SendTextWritesTheWireFormAndSwallowsFailures) {
  FakeConnection conn;
  send_text(conn, Json{{"type", "progress"}, {"line", "  \u05e9\u05dc\u05d5\u05dd \u2014 ok"}});
  EXPECT_EQ(text_payloads(conn.written),
            std::vector<std::string>{
                R"({"type": "progress", "line": "  \u05e9\u05dc\u05d5\u05dd \u2014 ok"})"});

  FakeConnection gone;
  gone.fail_writes = true;
  EXPECT_NO_THROW(send_text(gone, Json{{"type", "ready"}}));
}

TEST(FrameWriter, PongCarriesThePingPayloadAndReportsFailures) {
  FakeConnection conn;
  send_pong(conn, "");
  send_pong(conn, std::string(125, 'p'));
  // 0x8a is FIN (0x80) with PONG (10), and 0x7d is 125, the largest length the second byte can
  // hold itself.
  EXPECT_EQ(conn.written, std::string("\x8a\x00", 2) + "\x8a\x7d" + std::string(125, 'p'));
  // 126 in the length byte would announce a longer length form, so send_pong throws before it
  // writes anything.
  EXPECT_THROW(send_pong(conn, std::string(126, 'p')), std::system_error);

  FakeConnection gone;
  gone.fail_writes = true;
  // Unlike send_text, send_pong catches nothing, so the failed write reaches its caller.
  EXPECT_THROW(send_pong(gone, "x"), std::system_error);
}

}  // namespace
}  // namespace orvane::chat::test
