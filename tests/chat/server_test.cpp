// The listener in this process on a free port, with short limits: the handshake deadline, the
// cap on open connections, stopping, and a port that is taken.
#include <gtest/gtest.h>

#include <thread>

#include "chat/transport.h"
#include "raw_client.h"
#include "running_server.h"
// After Asio, which brings the newer socket headers in first.
#include "common/win32_text.h"

namespace orvane::chat::test {
namespace {

const std::string HELLO_READY = R"({"type": "ready"})";

Json hello() { return Json{{"token", token()}, {"type", "hello"}}; }

TEST(Server, PeerThatDoesNotFinishItsHandshakeInTimeIsDropped) {
  RunningServer server({.handshake_deadline = std::chrono::milliseconds(1000)});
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

TEST(Server, ConnectionsBeyondTheCapAreClosedAtOnce) {
  RunningServer server({.max_connections = 2});
  auto first = std::make_unique<RawClient>(server.port());
  RawClient second(server.port());
  ASSERT_EQ(first->handshake(), SAMPLE_RESPONSE);
  ASSERT_EQ(second.handshake(), SAMPLE_RESPONSE);

  RawClient third(server.port());
  std::string before;
  EXPECT_TRUE(third.closed_by_peer(5s, &before));
  EXPECT_EQ(before, "");

  // A freed place is taken again: the next peer is served once the first has gone.
  first.reset();
  bool served = false;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!served && std::chrono::steady_clock::now() < give_up) {
    RawClient next(server.port());
    served = next.handshake() == SAMPLE_RESPONSE;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
  ASSERT_TRUE(second.send_json(hello()));
  EXPECT_EQ(second.text(), HELLO_READY);
}

TEST(Server, PortInUseFailsWithASystemError) {
  RunningServer server({});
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
    RunningServer server({});
    port = server.port();
    RawClient c(port);
    ASSERT_EQ(c.handshake(), SAMPLE_RESPONSE);
  }
  EXPECT_THROW(RawClient{port}, std::system_error);
}

}  // namespace
}  // namespace orvane::chat::test
