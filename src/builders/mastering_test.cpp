// The mastering line as each mix builder writes it, for the replies a remote script may give to
// "insert_preset", played by a small scripted peer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "builders/build_afro_latin_round2.h"
#include "builders/build_hiphop_round2.h"
#include "builders/sink.h"
#include "common/environment.h"
#include "common/wire_json.h"
#include "support/scripted_peer.h"

namespace orvane::builders {
namespace {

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

std::vector<std::string> run(void (*build)(Sink&), const std::string& preset_reply) {
  // A remote script with an empty set: every command gets {"status": "ok"} with empty lists,
  // except "insert_preset", which gets `preset_reply` verbatim.
  test::ScriptedPeer peer([&](const std::string& line) {
    const bool preset = Json::parse(line).value("action", "") == "insert_preset";
    return (preset ? preset_reply : R"({"status": "ok", "tracks": [], "results": []})") +
           std::string("\n");
  });
  set_env("ORVANE_BRIDGE_PORT", std::to_string(peer.port()));
  CaptureSink out;
  build(out);
  EXPECT_EQ(Json::parse(peer.commands().back()).value("action", ""), "insert_preset");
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
