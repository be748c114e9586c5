// What chats that do not read can make the bridge hold, in this process on a free port: each
// chat's outgoing queue and all of them together stay within their bounds, the chat with the most
// queued is the one ended, and the memory goes back once the chats leave.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "net/out_queue.h"
#include "support/reliability.h"

namespace orvane::reliability {

using namespace std::chrono_literals;
namespace {

using chat::test::client_frame;

// Every "scan" is answered with a quarter of a MiB.
constexpr std::size_t ANSWER = 256 * 1024;
constexpr std::size_t MIB = 1024 * 1024;
const Json BIG_SCAN = {{"tracks", std::string(ANSWER, 't')}};

const chat::Services BIG_ANSWERS{
    [] { return BIG_SCAN; },
    [](const std::string&, const std::string&, std::span<char>) { return Json::object(); },
    [](const Json&, chat::Connection&) {},
};

// Waits until what the bridge holds for its chats has stopped changing for a while; returns it.
// (The bridge's own count paces the test; what it asserts is seen from outside.)
std::size_t settled() {
  std::size_t last = SIZE_MAX;
  int same = 0;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (same < 15 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
    const std::size_t now = chat::outgoing_memory().spent();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// A chat that has spoken and asks for answers without reading any, until the bridge holds at
// least `queued` bytes for it: the system's socket buffers take the first few MiB.
struct AskingChat {
  std::unique_ptr<RawClient> client;
  int asked = 0;

  AskingChat(int port, std::size_t queued) : client(chat_client(port)) {
    const int window = 64 * 1024;
    ::setsockopt(static_cast<int>(client->fd()), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    const std::size_t before = settled();
    std::size_t now = before;
    while (now < before + queued && asked < 256) {
      // A busy machine may pause the bridge between two looks: near the mark, one at a time.
      const int more = asked == 0 ? 16 : now + MIB < before + queued ? 4 : 1;
      std::string asks;
      for (int i = 0; i < more; ++i) asks += client_frame(1, with_token({{"type", "scan"}}).dump());
      if (!client->send(asks)) return;
      asked += more;
      now = settled();
      if (now < before) return;  // a chat was ended meanwhile
    }
  }
};

// Reads `n` answers; false when one is missing or is not the scan's.
bool reads_answers(RawClient& c, int n) {
  for (int i = 0; i < n; ++i) {
    const std::string t = c.text(30s);
    if (t.size() < ANSWER || t.rfind(R"({"type": "scanned", "tracks": "ttt)", 0) != 0) return false;
  }
  return true;
}

// The stall limit is longer than the test: only the bounds can end a chat here.
TEST(OutgoingMemory, ChatsThatReadNothingAreHeldToTheBoundsAndTheMemoryGoesBack) {
#ifdef __SANITIZE_THREAD__
  // The test paces itself by the bridge's answers, which TSan slows past its time limit; the
  // queues' threads are under TSan in the listener's own tests.
  GTEST_SKIP() << "paced by the bridge's speed, which TSan takes away";
#endif
  RunningServer server(chat_serving({.stall_limit = 10min}, BIG_ANSWERS));
  {
    const auto warm = chat_client(server.port());
    ASSERT_TRUE(warm->send_json(with_token({{"type", "scan"}})));
    ASSERT_TRUE(reads_answers(*warm, 1));
  }
  ASSERT_TRUE(eventually([&] { return server.connections() == 0; }));
  const long idle = status_kib("VmRSS");

  // One chat asks for more than its own bound: it is ended.
  {
    AskingChat greedy(server.port(), 2 * chat::SEND_QUEUE_LIMIT);
    ASSERT_TRUE(eventually([&] { return server.connections() == 0; }, 30s))
        << "a chat past its own bound, after " << greedy.asked << " answers";
    EXPECT_TRUE(greedy.client->closed_by_peer(30s));
  }

  // One chat has 6.5 MiB waiting, then chats with 4 MiB each come until the whole is past its
  // bound: the first, which holds the most, is ended, and the others get every answer. Reading
  // would make a chat a reader: which one was ended is seen from the places held.
  std::vector<AskingChat> chats;
  chats.emplace_back(server.port(), 6 * MIB + MIB / 2);
  const std::size_t enough = 2 * chat::OUTGOING_BUDGET / (4 * MIB);
  while (server.connections() == chats.size() && chats.size() < enough) {
    chats.emplace_back(server.port(), 4 * MIB);
  }
  const long peak = status_kib("VmHWM");
  ASSERT_TRUE(eventually([&] { return server.connections() == chats.size() - 1; }))
      << chats.size() << " chats";
  EXPECT_GT(chats.size(), 12u) << "ended before the whole reached its bound";
  if (RESIDENT_SIZE_IS_OURS) {
    EXPECT_LT(peak - idle, static_cast<long>(chat::OUTGOING_BUDGET / 1024) + 16 * 1024)
        << "KiB above idle at the peak";
  }
  EXPECT_TRUE(chats.front().client->closed_by_peer(30s)) << "the chat with the most queued";
  for (std::size_t i = 1; i < chats.size(); ++i) {
    EXPECT_TRUE(reads_answers(*chats[i].client, chats[i].asked)) << "chat " << i;
  }

  chats.clear();
  ASSERT_TRUE(eventually([&] { return server.connections() == 0; }));
  EXPECT_TRUE(eventually([] { return chat::outgoing_memory().spent() == 0; }));
  if (RESIDENT_SIZE_IS_OURS) {
    EXPECT_LT(status_kib("VmRSS") - idle, 20 * 1024) << "KiB above idle after the chats left";
  }
}

}  // namespace
}  // namespace orvane::reliability
