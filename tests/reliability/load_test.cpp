// The chat listener under load, in this process on a free port: many chats at once with builds
// running against the simulator, a burst of connection attempts beyond the cap, and silent peers
// that fill the cap until the handshake deadline frees it. The program runs in a network
// namespace of its own whose listen queues reset what overflows them: with the default the kernel
// holds an overflowing attempt through retransmissions for up to a minute, which tells nothing
// about the bridge.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <deque>
#include <optional>

#include "app/runner.h"
#include "support/reliability.h"

namespace orvane::reliability {

using namespace std::chrono_literals;
namespace {

using chat::test::client_frame;

std::string frame_of(const Json& msg) { return client_frame(1, with_token(msg).dump(), "k3y!"); }

// One chat's session; "" when every answer came as expected, else what went wrong. Round trips
// first, then a burst sent at once whose answers must come back in the order of the messages:
// each "build" of an unknown kind is answered with an error that names this chat and message.
std::string chat_session(int port, int id, int rounds, bool with_build) {
  // Sixty-four connects at once overflow the listen queue, which resets the overflow here; such
  // a chat tries again, as a page would.
  std::unique_ptr<RawClient> c;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!c) {
    try {
      c = chat_client(port);
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > give_up) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + id % 16));
    }
  }
  for (int r = 0; r < rounds; ++r) {
    if (!c->send(frame_of({{"type", "hello"}}))) return "send failed";
    const Json got = next_message(*c);
    if (got != READY) return "round trip " + std::to_string(r) + ": " + got.dump();
  }

  std::string burst;
  std::vector<Json> expected;  // null stands for a whole real build: progress lines, then done
  for (int r = 0; r < rounds; ++r) {
    const std::string tag = "chat" + std::to_string(id) + "." + std::to_string(r);
    burst += frame_of({{"type", "hello"}}) + frame_of({{"type", "build"}, {"kind", tag}});
    expected.push_back({{"type", "ready"}});
    expected.push_back({{"type", "error"}, {"msg", "unknown build: " + tag}});
    if (with_build && r == rounds / 2) {
      burst += frame_of({{"type", "build"}, {"kind", "afrolatin_mix"}});
      expected.push_back(nullptr);
    }
  }
  if (!c->send(burst)) return "burst not sent";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    Json got = next_message(*c, 60s);
    if (expected[i].is_null()) {
      int progress = 0;
      while (got.is_object() && got["type"] == "progress") {
        ++progress;
        got = next_message(*c, 60s);
      }
      if (progress == 0 || got != Json{{"type", "done"}, {"kind", "afrolatin_mix"}}) {
        return "build after " + std::to_string(progress) + " progress lines: " + got.dump();
      }
    } else if (got != expected[i]) {
      return "answer " + std::to_string(i) + ": " + got.dump() + " for " + expected[i].dump();
    }
  }
  return "";
}

TEST(Load, SixtyFourChatsAtOnceEachGetTheirOwnAnswersInOrder) {
  Sim sim({"--tracks", "Kick,Bass,Perc,Hats,Shaker,Horn,Vocal"});
  ::setenv("ORVANE_BRIDGE_PORT", std::to_string(sim.port()).c_str(), 1);
  chat::set_build_runner(app::run_build_imported);
  RunningServer server(chat_serving({}));

  constexpr int CHATS = 64;
  constexpr int ROUNDS = 20;
  std::vector<std::string> failures(CHATS);
  std::vector<std::thread> chats;
  for (int id = 0; id < CHATS; ++id) {
    chats.emplace_back([&, id] {
      try {
        failures[id] = chat_session(server.port(), id, ROUNDS, id % 8 == 0);
      } catch (const std::exception& e) {
        failures[id] = e.what();
      }
    });
  }
  for (auto& t : chats) t.join();
  for (int id = 0; id < CHATS; ++id) EXPECT_EQ(failures[id], "") << "chat " << id;
}

// Between messages a chat holds no thread: the cap's worth of chats that have spoken and sit
// idle leave the bridge with the threads it had before them, and each is still answered at once,
// also when one of them asks for a job that waits on a thread of its own meanwhile.
TEST(Load, ChatsBetweenMessagesHoldNoThread) {
  chat::set_build_runner([](const Json&, chat::Connection& conn) {
    std::this_thread::sleep_for(300ms);
    chat::send_text(conn, Json{{"type", "done"}, {"kind", "slow"}});
  });
  RunningServer server(chat_serving({}));
  const std::size_t idle_threads = thread_count();
  std::vector<std::unique_ptr<RawClient>> chats;
  for (std::size_t i = 0; i < chat::MAX_CONNECTIONS; ++i) {
    chats.push_back(chat_client(server.port()));
    ASSERT_TRUE(chats.back()->send(frame_of({{"type", "hello"}})));
    ASSERT_EQ(next_message(*chats.back()), READY) << "chat " << i;
  }
  EXPECT_TRUE(eventually([&] { return thread_count() <= idle_threads; }))
      << thread_count() << " threads, " << idle_threads << " before";

  ASSERT_TRUE(chats[0]->send(frame_of({{"type", "build"}, {"kind", "slow"}})));
  for (std::size_t i = 1; i < chats.size(); ++i) {
    ASSERT_TRUE(chats[i]->send(frame_of({{"type", "hello"}})));
    EXPECT_EQ(next_message(*chats[i]), READY) << "chat " << i;
  }
  EXPECT_EQ(next_message(*chats[0]), Json({{"type", "done"}, {"kind", "slow"}}));
  EXPECT_TRUE(eventually([&] { return thread_count() <= idle_threads; }))
      << thread_count() << " threads, " << idle_threads << " before";
  chats.clear();
  EXPECT_TRUE(eventually([&] { return server.connections() == 0; }));
}

// The listener's first answer to an opening request: the response up to its blank line, or what
// came before the connection was closed or reset.
struct Answer {
  std::string bytes;
  bool closed = false;
};
std::optional<Answer> first_answer(RawClient& c, std::chrono::milliseconds limit) {
  Answer a;
  const auto end = std::chrono::steady_clock::now() + limit;
  c.send(chat::test::ws_request());
  while (a.bytes.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{c.fd(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return std::nullopt;
    char buf[512];
    const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
    if (n <= 0) {
      a.closed = true;
      break;
    }
    a.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return a;
}

// Of `clients`, those the bridge has not closed or reset: the ones it holds and the ones still
// waiting in its listen queue.
std::size_t still_open(const std::vector<std::unique_ptr<RawClient>>& clients) {
  std::size_t n = 0;
  for (const auto& c : clients) {
    if (!c) continue;
    pollfd p{c->fd(), POLLIN, 0};
    char byte;
    const bool ended =
        ::poll(&p, 1, 0) > 0 && ::recv(c->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    n += !ended;
  }
  return n;
}

TEST(Load, TwoHundredAttemptsAtOnceAreServedUpToTheCapAndTheRestClosed) {
  RunningServer server(chat_serving({}));
  const std::size_t idle_threads = thread_count();
  constexpr int ATTEMPTS = 200;

  // Turned away: closed or reset without a byte, by the cap or by the full listen queue.
  enum Outcome { SERVED, TURNED_AWAY, OTHER };
  std::vector<Outcome> outcome(ATTEMPTS, OTHER);
  std::vector<std::string> detail(ATTEMPTS);
  // The connections are opened four at a time with a breath between, so each is accepted in
  // turn; then all 200 ask for the handshake at the same moment.
  std::vector<std::unique_ptr<RawClient>> clients(ATTEMPTS);
  for (int i = 0; i < ATTEMPTS; ++i) {
    try {
      clients[i] = std::make_unique<RawClient>(server.port());
    } catch (const std::system_error&) {
      outcome[i] = TURNED_AWAY;  // reset by the full listen queue before connect returned
    }
    if (i % 4 == 3) std::this_thread::sleep_for(5ms);
  }
  // Each one past the cap takes the place of an older one that has not spoken: once the cap's
  // worth are left open, the bridge has taken every attempt from its listen queue. (A slow build,
  // such as one under TSan, is still accepting when a fast one has long finished.)
  ASSERT_TRUE(eventually([&] { return still_open(clients) <= chat::MAX_CONNECTIONS; }, 60s))
      << still_open(clients) << " still open";
  std::barrier all_sorted(ATTEMPTS);
  std::vector<std::thread> peers;
  for (int i = 0; i < ATTEMPTS; ++i) {
    peers.emplace_back([&, i] {
      RawClient* c = clients[i].get();
      if (c) {
        const auto answer = first_answer(*c, 30s);
        if (!answer) {
          detail[i] = "neither served nor closed";
        } else if (!answer->closed && answer->bytes == SAMPLE_RESPONSE) {
          outcome[i] = SERVED;
        } else if (answer->closed && answer->bytes.empty()) {
          outcome[i] = TURNED_AWAY;
        } else {
          detail[i] = "answer: " + answer->bytes;
        }
      }
      // Every served peer holds its place until all have been sorted, then proves it is served.
      all_sorted.arrive_and_wait();
      if (outcome[i] == SERVED) {
        c->send_json(with_token({{"type", "hello"}}));
        if (c->text(30s) != R"({"type": "ready"})") detail[i] = "no ready";
      }
    });
  }
  for (auto& t : peers) t.join();
  clients.clear();

  int served = 0;
  for (int i = 0; i < ATTEMPTS; ++i) {
    EXPECT_NE(outcome[i], OTHER) << "attempt " << i << ": " << detail[i];
    EXPECT_EQ(detail[i], "") << "attempt " << i;
    served += outcome[i] == SERVED;
  }
  EXPECT_GT(served, 0);
  EXPECT_LE(served, static_cast<int>(chat::MAX_CONNECTIONS));

  // All gone: their places are free, their threads end, and the listener serves a full cap
  // again. At most as many as before: a chat's thread of the test before may still have been
  // ending when they were counted.
  EXPECT_TRUE(eventually([&] {
    return server.connections() == 0 && thread_count() <= idle_threads;
  })) << thread_count()
      << " threads, " << idle_threads << " before";
  std::vector<std::unique_ptr<RawClient>> again;
  for (std::size_t i = 0; i < chat::MAX_CONNECTIONS; ++i) {
    ASSERT_NO_THROW(again.push_back(chat_client(server.port()))) << "client " << i;
  }
  ASSERT_TRUE(again.back()->send_json(with_token({{"type", "hello"}})));
  EXPECT_EQ(again.back()->text(), R"({"type": "ready"})");
}

// A loop opens idle connections at 1 000 a second without waiting for any (as a page or a tool
// that opens many does), each taking the place of an older one that never spoke, while real chats
// come one after another: every real chat is through its handshake within a second and answers
// hello. An attempt that finds the listen queue full is dropped by the system and tried again a
// second later, so a real chat that took a second or more was kept waiting by the queue.
TEST(Load, ALoopOfIdleConnectionsKeepsNoRealChatFromItsHandshake) {
#ifdef __SANITIZE_THREAD__
  // A pace of the bridge's: under TSan it accepts some tenfold slower than the loop opens.
  GTEST_SKIP() << "the bridge under TSan cannot keep the pace this test asks of it";
#endif
  RunningServer server(chat_serving({}));
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread loop([&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::deque<int> idle;
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (fd >= 0) {
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);  // in progress
        idle.push_back(fd);
        ++opened;
      }
      if (idle.size() > 2 * chat::MAX_CONNECTIONS) {
        ::close(idle.front());
        idle.pop_front();
      }
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
    for (int fd : idle) ::close(fd);
  });
  constexpr int CHATS = 40;
  int served = 0;
  std::string failures;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < CHATS; ++i) {
    std::this_thread::sleep_for(50ms);
    const auto asked = std::chrono::steady_clock::now();
    const std::string n = " " + std::to_string(i) + ": ";
    try {
      RawClient c(server.port());
      const bool through = c.handshake() == SAMPLE_RESPONSE;
      const auto took = std::chrono::steady_clock::now() - asked;
      if (!through) {
        failures += n + "no handshake;";
      } else if (took >= 1s) {
        failures += n + std::to_string(took / 1ms) + " ms to its handshake;";
      } else if (!c.send_json(with_token({{"type", "hello"}})) ||
                 c.text() != R"({"type": "ready"})") {
        failures += n + "no ready;";
      } else {
        ++served;
      }
    } catch (const std::system_error& e) {
      failures += n + e.what() + ";";
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  stop = true;
  loop.join();
  EXPECT_GE(served, CHATS - 1) << failures;
  // The loop kept its pace.
  EXPECT_GE(opened / seconds, 800.0) << opened << " idle connections in " << seconds << " s";
}

TEST(Load, SilentPeersFillingTheCapAreDroppedAtTheDeadlineAndPlacesFreed) {
  constexpr std::size_t CAP = 8;
  RunningServer server(chat_serving({.handshake_deadline = 700ms, .max_connections = CAP}));
  std::vector<std::unique_ptr<RawClient>> silent;
  for (std::size_t i = 0; i < CAP; ++i)
    silent.push_back(std::make_unique<RawClient>(server.port()));
  // Half send the start of a request and stop, half send nothing.
  for (std::size_t i = 0; i < CAP; i += 2) silent[i]->send("GET / HTTP/1.1\r\nOrigin: ");

  for (auto& s : silent) {
    std::string before;
    EXPECT_TRUE(s->closed_by_peer(15s, &before));
    EXPECT_EQ(before, "");
  }
  std::unique_ptr<RawClient> next;
  EXPECT_TRUE(eventually([&] {
    try {
      next = chat_client(server.port());
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }));
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->send_json(with_token({{"type", "hello"}})));
  EXPECT_EQ(next->text(), R"({"type": "ready"})");
}

}  // namespace
}  // namespace orvane::reliability
