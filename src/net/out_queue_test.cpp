// The outgoing queue and its writer under a listener in this process: a chat that stops taking
// what is sent to it is ended, by the queue's bound or by the stall limit.
#include "net/out_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/frames.h"
#include "net/handshake.h"
#include "support/offer.h"
#include "support/raw_client.h"
#include "support/running_server.h"

namespace orvane::chat::test {

using namespace std::chrono_literals;
namespace {

// A chat as the transport sees one: through the handshake, every frame counts as shown the
// token and is answered with a short text, as a hello is.
void answer_every_frame(Connection& conn) {
  try {
    if (handshake(conn)) {
      FrameReader frames(conn);
      while (frames.next()) {
        conn.token_accepted();
        send_text(conn, Json{{"type", "ready"}});
      }
    }
  } catch (const std::system_error&) {
  }
  conn.close();
}

// A chat that asks and asks but reads no answer is ended, whether its answers pile up past the
// queue's bound or merely go untaken for the stall limit. (Its answers, ten megabytes, are more
// than the sockets' buffers hold.)
TEST(Server, AChatThatReadsNothingIsEnded) {
  const struct {
    std::size_t queue_limit;
    const char* what;
  } cases[] = {{64 * 1024, "overflow"}, {256u << 20, "stall"}};
  std::string hellos;
  for (int i = 0; i < 500'000; ++i) hellos += client_frame(1, R"({"type": "hello"})");
  for (const auto& c : cases) {
    RunningServer server(
        {.stall_limit = 500ms, .send_queue_limit = c.queue_limit, .handler = answer_every_frame});
    RawClient chat(server.port());
    ASSERT_EQ(chat.handshake(), SAMPLE_RESPONSE);
    offer(chat, hellos, 10s);
    // It reads nothing for a few stall limits, then everything it can.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(chat.closed_by_peer(30s)) << c.what;
  }
}

}  // namespace
}  // namespace orvane::chat::test
