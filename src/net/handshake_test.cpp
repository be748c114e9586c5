// The opening handshake over a scripted connection.
#include "net/handshake.h"

#include <gtest/gtest.h>

#include "common/config.h"
#include "support/fake_connection.h"

namespace orvane::chat::test {
namespace {

// The key and accept value of the worked example in RFC 6455, so the expected answer is fixed by
// the standard and not computed here.
const std::string SAMPLE_KEY = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string SAMPLE_RESPONSE =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// Each header passed in brings its own CRLF, so the last CRLF here is the blank line that ends the
// request.
std::string request(const std::string& headers) {
  return "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:9011\r\n" + headers + "\r\n";
}

TEST(Handshake, SampleKeyGetsTheAcceptValueInOneReadOrManyPieces) {
  const std::string req =
      request("Upgrade: websocket\r\nSec-WebSocket-Key: " + SAMPLE_KEY + "\r\n");
  // One-byte pieces split each CRLF and the blank line across reads, so the end of the request
  // must be found in the bytes gathered so far, not within one read.
  for (std::size_t piece : {req.size(), std::size_t{1}, std::size_t{7}}) {
    FakeConnection conn(pieces(req, piece));
    EXPECT_TRUE(handshake(conn));
    EXPECT_EQ(conn.written, SAMPLE_RESPONSE);
    EXPECT_TRUE(conn.handshake_passed);
  }
}

TEST(Handshake, HeaderNamesIgnoreCaseValuesAreTrimmedLaterLinesWin) {
  FakeConnection conn({request("sec-websocket-key: wrong\r\nSEC-WEBSOCKET-KEY: \t " + SAMPLE_KEY +
                               "  \r\nno colon here\r\nOrigin :  http://localhost:80 \r\n") +
                       "bytes after the request are dropped"});
  // This answer comes out only if the second key replaced "wrong" and lost the spaces and tab
  // around it, since the hash covers every byte of the key.
  EXPECT_TRUE(handshake(conn));
  EXPECT_EQ(conn.written, SAMPLE_RESPONSE);
}

// The key is settled before the Origin: in the first case the Upgrade header keeps the request
// from counting as plain HTTP, and the missing key ends it before the bad Origin can bring a 403.
TEST(Handshake, RefusedWithoutAnswer) {
  const std::string big_pad(65536, 'x');
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no key, even with a bad Origin",
       request("Upgrade: websocket\r\nOrigin: https://evil.example\r\n")},
      {"empty key", request("Sec-WebSocket-Key:   \r\n")},
      {"peer closes before the blank line", "GET / HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n"},
      {"no bytes at all", ""},
  };
  for (const auto& c : cases) {
    FakeConnection conn({c.bytes});
    EXPECT_FALSE(handshake(conn)) << c.what;
    EXPECT_EQ(conn.written, "") << c.what;
  }
}

TEST(Handshake, RequestOf65536BytesPassesOneMoreByteIsRefused) {
  // The X-Pad header has no CRLF of its own, so the one request() adds ends that line instead of
  // the request. The padding then forms a line without a colon, and the tail supplies the blank
  // line.
  const std::string head = request("Sec-WebSocket-Key: " + SAMPLE_KEY + "\r\nX-Pad: ");
  const std::string tail = "\r\n\r\n";
  std::string exact = head + std::string(MAX_REQUEST - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(exact.size(), 65536u);
  FakeConnection ok({exact});
  EXPECT_TRUE(handshake(ok));
  EXPECT_EQ(ok.written, SAMPLE_RESPONSE);

  // Now 65537 bytes, delivered in pieces of 1000, so the limit has to hold for the sum of the
  // reads.
  exact.insert(head.size(), "p");
  FakeConnection refused(pieces(exact, 1000));
  EXPECT_FALSE(handshake(refused));
  EXPECT_EQ(refused.written, "");

  // A peer that never ends its request is cut off once it passes the limit, not read forever.
  FakeConnection endless(std::vector<std::string>(1000, std::string(1024, 'z')));
  EXPECT_FALSE(handshake(endless));
  // The limit may be noticed only after the read that crosses it, hence one piece of 1024 bytes on
  // top.
  EXPECT_LE(endless.consumed, MAX_REQUEST + 1024);
}

TEST(Handshake, OriginRule) {
  const std::string site = std::string("https://") + SITE_HOST;
  const std::string www = std::string("https://www.") + SITE_HOST;
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"", true},
      {site, true},
      {www, true},
      {"http://127.0.0.1", true},
      {"http://localhost", true},
      {"http://127.0.0.1:443", true},
      {"http://localhost:80", true},
      {"http://localhost:5173", true},
      {"null", false},  // a sandboxed frame of any page sends it
      {"NULL", false},
      {"http://127.0.0.10", false},
      {"http://localhost:", false},
      {"http://localhost:80x", false},
      {"http://localhost:80/", false},
      {"http://localhost.evil.example", false},
      {"https://localhost", false},
      {"HTTPS://" + std::string(SITE_HOST), false},
      {site + ":443", false},
      {"http://" + std::string(SITE_HOST), false},
      {"https://evil.example", false},
  };
  // Each origin is tried on the rule alone and through a whole request, where an empty Origin
  // value must count as none. The refused cases show that a matching prefix is not enough, that a
  // port needs digits only, and that the site's origins match exactly, without even the default
  // port.
  for (const auto& c : cases) {
    EXPECT_EQ(origin_allowed(c.origin), c.allowed) << c.origin;
    FakeConnection conn(
        {request("Sec-WebSocket-Key: " + SAMPLE_KEY + "\r\nOrigin: " + c.origin + "\r\n")});
    EXPECT_EQ(handshake(conn), c.allowed) << c.origin;
    EXPECT_EQ(conn.written, c.allowed ? SAMPLE_RESPONSE : "HTTP/1.1 403 Forbidden\r\n\r\n")
        << c.origin;
  }
}

TEST(Handshake, KeyIsHashedAsReceivedWithoutChecks) {
  // Any key text is taken as it stands; this one is no valid Base64 nonce.
  EXPECT_EQ(accept_value("x"), "JVxkmtKFjDcI/Pm/AGPEKSN6wT8=");
  EXPECT_EQ(accept_value(SAMPLE_KEY), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
}  // namespace orvane::chat::test
