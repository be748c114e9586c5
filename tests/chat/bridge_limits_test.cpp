// orvane_demo_bridge against peers that try to exhaust it, on its fixed ports inside a private
// network namespace: a crowd that uses up the descriptors a low file limit allows, and a remote
// script that answers with a line that never ends. The bridge runs from a temporary layout (bin/
// with the program and a small builder, desktop_app/ with the classifier).
#include <gtest/gtest.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/harness.h"
#include "support/raw_client.h"

namespace orvane::chat::test {

using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;
using orvane::test::Program;
using orvane::test::TempDir;

constexpr int PORT = 9011;
const std::string TOKEN = "limits-test";

Json msg(const std::string& type, Json fields = Json::object()) {
  Json m{{"token", TOKEN}, {"type", type}};
  for (const auto& [k, v] : fields.items()) m[k] = v;
  return m;
}

// A line of /proc/<pid>/<file> that starts with `prefix`; "" when there is none.
std::string proc_line(long pid, const std::string& file, const std::string& prefix) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) return line;
  }
  return "";
}

class BridgeLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = here.path() / "bin";
    fs::create_directories(bin);
    fs::create_directories(here.path() / "desktop_app");
    fs::copy_file(orvane::test::bin_dir() / "orvane_demo_bridge", bin / "orvane_demo_bridge");
    fs::copy_file(orvane::test::bin_dir().parent_path() / "desktop_app" / "session_map.so",
                  here.path() / "desktop_app" / "session_map.so");
    orvane::test::write_file(bin / "build_hiphop_beat", "#!/bin/sh\necho '  Drums'\necho Done.\n");
    fs::permissions(bin / "build_hiphop_beat", fs::perms::owner_all);
  }

  // Starts the bridge, under prlimit's file limit "soft:hard" when one is given, and waits for
  // its banner.
  void start(const std::string& nofile = "") {
    ChildProcess::Options options;
    options.env = {{"ORVANE_DEMO_TOKEN", TOKEN}};
    const fs::path program = here.path() / "bin" / "orvane_demo_bridge";
    if (nofile.empty()) {
      bridge = std::make_unique<Program>(program, options);
    } else {
      options.args = {"--nofile=" + nofile, program.string()};
      bridge = std::make_unique<Program>("/usr/bin/prlimit", options);
    }
    ASSERT_TRUE(bridge->wait_for("Waiting for the Orvane chat to connect"));
  }

  std::size_t logged(const std::string& line) {
    const auto lines = bridge->lines();
    return std::count(lines.begin(), lines.end(), line);
  }

  // A client through its handshake.
  static std::unique_ptr<RawClient> connected() {
    auto c = std::make_unique<RawClient>(PORT);
    EXPECT_EQ(c->handshake(), SAMPLE_RESPONSE);
    return c;
  }

  TempDir here;
  std::unique_ptr<Program> bridge;
};

TEST_F(BridgeLimits, SoftFileLimitIsRaisedToTheHardOne) {
  start("128:4096");
  EXPECT_EQ(proc_line(bridge->pid(), "limits", "Max open files"),
            "Max open files            4096                 4096                 files     ");
}

// With macOS's default limit of 256 open files, a crowd of idle peers that never sent the token
// cannot keep the page out: the places are sized from the limit, so a newcomer takes the place of
// the longest idle peer instead of waiting for a descriptor.
TEST_F(BridgeLimits, IdlePeersCannotKeepThePageOutUnderALowFileLimit) {
  start("256:256");
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 61; ++i) {
    crowd.push_back(std::make_unique<RawClient>(PORT));
    crowd.back()->send(ws_request());
    ASSERT_TRUE(crowd.back()->read_exact(SAMPLE_RESPONSE.size(), 10s)) << "peer " << i;
  }
  const auto chat = std::make_unique<RawClient>(PORT);
  ASSERT_EQ(chat->handshake(), SAMPLE_RESPONSE);
  ASSERT_TRUE(chat->send_json(msg("hello")));
  EXPECT_EQ(chat->text(), R"({"type": "ready"})");
  ASSERT_TRUE(chat->send_json(msg("build", {{"kind", "hiphop"}})));
  std::vector<std::string> answers;
  while (answers.empty() || answers.back().starts_with(R"({"type": "progress")")) {
    answers.push_back(chat->text(30s));
  }
  EXPECT_EQ(answers.back(), R"({"type": "done", "kind": "hiphop"})");
  EXPECT_EQ(
      std::count(answers.begin(), answers.end(), R"({"type": "progress", "line": "  Drums"})"), 1);
  // The oldest of the crowd made room; the newest still holds its place.
  EXPECT_TRUE(crowd.front()->closed_by_peer(10s));
  EXPECT_FALSE(crowd.back()->closed_by_peer(200ms));
  // Another peer still gets through, and the bridge runs on.
  RawClient again(PORT);
  EXPECT_EQ(again.handshake(), SAMPLE_RESPONSE);
  EXPECT_FALSE(bridge->wait_exit(0s));
}

// A remote script on 9001 that answers the first command with bytes and no line feed, until the
// bridge hangs up or `most` bytes have gone.
class EndlessLine {
 public:
  explicit EndlessLine(std::size_t most) {
    thread_ = std::thread([this, most] {
      try {
        asio::ip::tcp::socket s = acceptor_.accept();
        asio::streambuf command;
        asio::read_until(s, command, '\n');
        const std::string piece(1 << 16, 'x');
        for (std::size_t sent = 0; sent < most; sent += piece.size()) {
          asio::write(s, asio::buffer(piece));
        }
      } catch (const std::system_error&) {
        // The bridge hung up.
      }
    });
  }
  ~EndlessLine() { thread_.join(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{
      io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 9001)};
  std::thread thread_;
};

TEST_F(BridgeLimits, EndlessReplyLineEndsTheScanWithAnErrorInBoundedMemory) {
  start();
  EndlessLine live(256u << 20);
  const auto chat = connected();
  ASSERT_TRUE(chat->send_json(msg("scan")));
  EXPECT_EQ(
      chat->text(60s),
      R"({"type": "scanned", "error": "the remote script's reply line is longer than 16 MiB"})");
  // Under ASan the resident size is mostly its shadow memory and quarantine, not the bridge's.
#ifndef __SANITIZE_ADDRESS__
  const std::string peak = proc_line(bridge->pid(), "status", "VmHWM:");
  ASSERT_FALSE(peak.empty());
  EXPECT_LT(std::stol(peak.substr(6)), 64 * 1024) << peak;
#endif
  ASSERT_TRUE(chat->send_json(msg("hello")));
  EXPECT_EQ(chat->text(), R"({"type": "ready"})");
}

}  // namespace
}  // namespace orvane::chat::test
