// Peers for the scan and arrangement tests: the simulator as a running program on a free port
// with its record of commands, a scripted remote script for replies the simulator never gives,
// and WAV files of a chosen length for loops.
#pragma once

#include <asio.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/wire_json.h"
#include "live/bridge.h"
#include "support/harness.h"

namespace orvane::chat::test {

using namespace std::chrono_literals;
using orvane::test::bin_dir;

// orvane_live_sim on a free port, recording every command line it receives.
class Sim {
 public:
  explicit Sim(std::vector<std::string> extra = {}) : port_(orvane::test::free_port()) {
    ChildProcess::Options o;
    o.args = {"--port", std::to_string(port_), "--record", record_path().string()};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    program_ = std::make_unique<orvane::test::Program>(bin_dir() / "orvane_live_sim", o);
    if (!program_->wait_for("listening")) throw std::runtime_error("the simulator did not start");
  }
  int port() const { return port_; }
  std::filesystem::path dir() const { return dir_.path(); }

  // Sends commands on one connection of their own; the replies.
  Json send(const std::vector<Json>& commands) {
    live::OneShot shot(5s, port_);
    Json replies = Json::array();
    for (const Json& c : commands) replies.push_back(shot.cmd(c));
    return replies;
  }
  // The whole set as the simulator holds it.
  Json state() { return send({Json{{"action", "sim_state"}}})[0]["state"]; }

  // The command lines received, by connection in the order the connections came.
  std::vector<std::vector<std::string>> connections() const {
    std::map<long, std::vector<std::string>> by_id;
    std::istringstream in(orvane::test::read_file(record_path()));
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      by_id[std::stol(line.substr(0, tab))].push_back(line.substr(tab + 1));
    }
    std::vector<std::vector<std::string>> out;
    for (auto& [id, lines] : by_id) out.push_back(std::move(lines));
    return out;
  }
  // The command lines of the latest connection.
  std::vector<std::string> last_connection() const {
    auto all = connections();
    return all.empty() ? std::vector<std::string>{} : all.back();
  }

 private:
  std::filesystem::path record_path() const { return dir_.path() / "record.txt"; }

  orvane::test::TempDir dir_;
  int port_;
  std::unique_ptr<orvane::test::Program> program_;
};

// A remote script whose every reply a test writes. `answer` gets each command and gives the reply
// line without its line feed; HANG_UP closes the connection unanswered, SILENT never answers.
class ScriptedPeer {
 public:
  static constexpr const char* HANG_UP = "\x01hang up";
  static constexpr const char* SILENT = "\x01silent";
  using Answer = std::function<std::string(const Json& command)>;

  explicit ScriptedPeer(Answer answer)
      : answer_(std::move(answer)),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ScriptedPeer() {
    io_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // The commands received so far, as their lines.
  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }

 private:
  // One connection at a time; the next is accepted once it has ended.
  void accept() {
    acceptor_.async_accept(client_, [this](std::error_code ec) {
      if (!ec) read();
    });
  }
  void read() {
    client_.async_read_some(asio::buffer(chunk_), [this](std::error_code ec, std::size_t n) {
      if (ec) return end_client();
      buf_.append(chunk_, n);
      for (std::size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
        const std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        {
          std::lock_guard lock(mu_);
          commands_.push_back(line);
        }
        const std::string reply = answer_(Json::parse(line));
        if (reply == HANG_UP) return end_client();
        if (reply == SILENT) continue;
        asio::write(client_, asio::buffer(reply + "\n"), ec);
      }
      read();
    });
  }
  void end_client() {
    std::error_code ignored;
    client_.close(ignored);
    buf_.clear();
    accept();
  }

  Answer answer_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket client_{io_};  // the connection being served, on the thread only
  char chunk_[4096];
  std::string buf_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

// A PCM WAV header (mono, 8 bit, 1000 frames a second) that claims `seconds` of audio; the
// simulator gives a clip of it the length Live would.
inline void write_wav(const std::filesystem::path& path, double seconds) {
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  const auto frames = static_cast<std::uint32_t>(seconds * 1000);
  const std::string head = "RIFF" + le(36 + frames, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) +
                           le(1, 2) + le(1000, 4) + le(1000, 4) + le(1, 2) + le(8, 2) + "data" +
                           le(frames, 4);
  orvane::test::write_file(path, head);
}

}  // namespace orvane::chat::test
