// The mastering line as each mix builder writes it, for the replies a remote script may give to
// "insert_preset", played by a small scripted peer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "builders/build_afro_latin_round2.h"
#include "builders/build_hiphop_round2.h"
#include "builders/sink.h"
#include "common/environment.h"
#include "common/wire_json.h"

namespace orvane::builders {
namespace {

using asio::ip::tcp;

class CaptureSink final : public Sink {
 public:
  std::size_t write(std::string_view text) override {
    text_ += text;
    return text.size();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text_.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(text_.substr(start, nl - start));
    }
    return out;
  }

 private:
  std::string text_;
};

// A remote script with an empty set: every command gets {"status": "ok"} with empty lists,
// except "insert_preset", which gets `preset_reply` verbatim. Serves one connection.
class EmptySetPeer {
 public:
  explicit EmptySetPeer(std::string preset_reply)
      : acceptor_(ctx_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this, reply = std::move(preset_reply)] {
      tcp::socket s(ctx_);
      acceptor_.accept(s);
      asio::streambuf buf;
      std::error_code ec;
      while (asio::read_until(s, buf, '\n', ec) > 0 && !ec) {
        std::istream in(&buf);
        std::string text;
        std::getline(in, text);
        const Json cmd = Json::parse(text);
        actions_.push_back(cmd.value("action", ""));
        std::string out = R"({"status": "ok", "tracks": [], "results": []})";
        if (actions_.back() == "insert_preset") out = reply;
        asio::write(s, asio::buffer(out + "\n"), ec);
      }
    });
  }
  ~EmptySetPeer() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  // The actions received, once the client has closed.
  const std::vector<std::string>& actions() {
    thread_.join();
    return actions_;
  }

 private:
  asio::io_context ctx_;
  tcp::acceptor acceptor_;
  std::vector<std::string> actions_;
  std::thread thread_;
};

std::vector<std::string> run(void (*build)(Sink&), const std::string& preset_reply) {
  EmptySetPeer peer(preset_reply);
  set_env("ORVANE_BRIDGE_PORT", std::to_string(peer.port()));
  CaptureSink out;
  build(out);
  EXPECT_EQ(peer.actions().back(), "insert_preset");
  return out.lines();
}

TEST(Mastering, LineShowsTheRackOrWhyItFailed) {
  struct Case {
    std::string reply;
    std::optional<std::string> failure;  // what the parentheses hold; none when it worked
  };
  const Case cases[] = {
      {R"({"status": "ok"})", std::nullopt},
      {R"({"status": "error", "error": "Preset not found: x.adg"})",
       "FAILED (Preset not found: x.adg)"},
      {R"({"status": "error", "error": "caf\u00e9"})", "FAILED (café)"},
      {R"({"status": "error", "error": {"code": 7}})", R"(FAILED ({"code": 7}))"},
      {R"({"status": "busy"})", R"(FAILED ({"status": "busy"}))"},
      {R"({"status": "OK", "error": "case matters"})", "FAILED (case matters)"},
      {R"(["not", "an object"])", R"(FAILED (["not", "an object"]))"},
      {R"("refused")", "FAILED (refused)"},
      {"garbage that is not JSON", "FAILED ({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto hiphop = run(hiphop_round2::build, c.reply);
    auto afro = run(afro_latin_round2::build, c.reply);
    EXPECT_EQ(hiphop.at(hiphop.size() - 3),
              "  mastering  -> " + c.failure.value_or("Master Wide & Warm.adg"));
    EXPECT_EQ(afro.at(afro.size() - 4),
              "  mastering -> " + c.failure.value_or("Master Dance Aggressive.adg"));
    // The build goes on to its last line either way.
    EXPECT_EQ(hiphop.back(), "Balanced, mixed & mastered. ▶ play it 🔥");
    EXPECT_EQ(afro.back(),
              "Afro Latin — balanced, mixed (punch/box/tame) & mastered (Dance Aggressive). ▶");
  }
}

}  // namespace
}  // namespace orvane::builders
