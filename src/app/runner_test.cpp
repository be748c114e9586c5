/*
 * Tests the build runner against a table of fake builders and a connection that records what is
 * sent. The recorder decodes the written bytes back into WebSocket text frames, so the tests
 * compare exact messages in their order. It also notes the thread of each write, which shows where
 * a message was sent from. The last test holds the turn for Live itself, to see a build wait.
 */
#include "app/runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "services/live_jobs.h"
#include "support/harness.h"

namespace orvane::app {
namespace {

// A chat connection that keeps the bytes written to it and reads them back as text frames.
class Recorder final : public chat::Connection {
 public:
  std::size_t read_some(char*, std::size_t) override { return 0; }
  void write_all(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    wire_ += bytes;
    // One entry per write, under the same lock as the bytes; the thread test relies on each
    // message arriving in a single write.
    writers_.push_back(std::this_thread::get_id());
  }
  void close() noexcept override {}
  std::string peer() const override { return "test"; }

  std::vector<std::string> frames() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < wire_.size()) {
      // 0x81 is the first byte of an unfragmented text frame. A server's frames carry no mask, so
      // the payload follows the length directly.
      EXPECT_EQ(static_cast<unsigned char>(wire_[i]), 0x81);
      std::size_t n = static_cast<unsigned char>(wire_[i + 1]);
      i += 2;
      // A length up to 125 sits in the second byte itself; 126 means that the next two bytes hold
      // it, high byte first, so 0x00 0xC8 is 200. Lengths of 65536 and more use another form,
      // which is not read here.
      if (n == 126) {
        n = static_cast<unsigned char>(wire_[i]) * 256 + static_cast<unsigned char>(wire_[i + 1]);
        i += 2;
      }
      out.push_back(wire_.substr(i, n));
      i += n;
    }
    return out;
  }
  // Read by the tests without the lock, which is sound only once run_build_from has returned and
  // its worker has been joined.
  std::vector<std::thread::id> writers_;

 private:
  std::mutex mu_;
  std::string wire_;
};

const std::vector<Mod> FAKE = {
    {"narrate",
     [](builders::Sink& out) {
       out.write("  one\n");
       // An empty line and a blank one come before "two", and neither may become a progress
       // message.
       out.write("\n  \ntwo\n");
     }},
    {"refused",
     [](builders::Sink& out) {
       out.write("first\n");
       // Thrown after a line was written, so the test sees that earlier progress is kept and the
       // error follows it.
       throw std::system_error(ECONNREFUSED, std::generic_category(), "connect");
     }},
    {"broken", [](builders::Sink&) { throw std::runtime_error("track list without names"); }},
};

std::vector<std::string> run(const Json& kind) {
  Recorder conn;
  run_build_from(FAKE, kind, conn);
  return conn.frames();
}

TEST(InProcessRunner, RelaysLinesFromAWorkerThenDone) {
  Recorder conn;
  run_build_from(FAKE, "narrate", conn);
  EXPECT_EQ(conn.frames(), (std::vector<std::string>{
                               R"({"type": "progress", "line": "  one"})",
                               R"({"type": "progress", "line": "two"})",
                               R"({"type": "done", "kind": "narrate"})",
                           }));
  // Progress comes from the build's worker, the final message from the caller's thread.
  ASSERT_EQ(conn.writers_.size(), 3u);
  // The first id belongs to a progress line and the third to the done message.
  EXPECT_NE(conn.writers_[0], std::this_thread::get_id());
  EXPECT_EQ(conn.writers_[2], std::this_thread::get_id());
}

TEST(InProcessRunner, FailureEndsWithOneErrorCarryingItsText) {
  EXPECT_EQ(run("refused"), (std::vector<std::string>{
                                R"({"type": "progress", "line": "first"})",
                                R"({"type": "error", "msg": "Connection refused"})",
                            }));
  EXPECT_EQ(run("broken"), (std::vector<std::string>{
                               R"({"type": "error", "msg": "track list without names"})",
                           }));
}

TEST(InProcessRunner, KindsThatAreNotStringsNameNoBuilder) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(5), "unknown build: 5"},
      {Json(2.5), "unknown build: 2.5"},
      {Json(true), "unknown build: true"},
      {Json(nullptr), "unknown build: null"},
  };
  for (const auto& [kind, msg] : cases) {
    EXPECT_EQ(run(kind), std::vector<std::string>{to_wire(Json{{"type", "error"}, {"msg", msg}})})
        << kind.dump();
  }
}

// An array or an object names no builder either: it is answered by its text, like any other.
TEST(InProcessRunner, ArrayOrObjectKindIsAnUnknownBuild) {
  // The backslashes belong to the expected text: quotes in the kind's own JSON are escaped again
  // inside the msg string.
  const std::pair<Json, std::string> cases[] = {
      {Json::array({"narrate"}), R"(unknown build: [\"narrate\"])"},
      {Json::object({{"kind", "narrate"}}), R"(unknown build: {\"kind\": \"narrate\"})"},
  };
  for (const auto& [kind, msg] : cases) {
    Recorder conn;
    run_build_from(FAKE, kind, conn);
    EXPECT_EQ(conn.frames(),
              std::vector<std::string>{R"({"type": "error", "msg": ")" + msg + "\"}"})
        << kind.dump();
  }
}

// While another job changes Live, a build says at once that it waits, then runs as usual.
TEST(InProcessRunner, SaysItWaitsForTheJobBeforeIt) {
  // The waiting line is compared in English, so the language is fixed before the build starts.
  orvane::test::set_env("ORVANE_LANG", "en");
  Recorder conn;
  std::thread build;
  {
    // Holds the turn until the inner block closes. The join has to stay outside that block, as the
    // build cannot finish while the turn is held.
    const auto earlier = chat::live_jobs().wait_turn();
    build = std::thread([&] { run_build_from(FAKE, "narrate", conn); });
    // The message must appear while the turn is still held, which shows that it is sent before the
    // wait and not after it.
    ASSERT_TRUE(orvane::test::eventually([&] { return !conn.frames().empty(); }));
    EXPECT_EQ(chat::live_jobs().waiting(), 1u);
    EXPECT_EQ(
        conn.frames(),
        std::vector<std::string>{to_wire(Json{
            {"type", "progress"}, {"line", "waiting for Live: 1 job is ahead of this one…"}})});
  }
  build.join();
  orvane::test::unset_env("ORVANE_LANG");
  // The waiting line, the two lines of "narrate" and the done message.
  EXPECT_EQ(conn.frames().size(), 4u);
  EXPECT_EQ(conn.frames().back(), R"({"type": "done", "kind": "narrate"})");
}

}  // namespace
}  // namespace orvane::app
