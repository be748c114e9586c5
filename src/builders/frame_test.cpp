/*
 * Checks the shared builder helpers by the commands they send and the text they write. For the
 * bridge helpers a scripted peer on the loopback address plays Live with replies set up
 * beforehand, and the commands it recorded are compared as exact JSON text, so key order and
 * spacing count too. The narration tests need no peer: they set ORVANE_LANG and gather the output
 * in memory.
 */
#include "builders/frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include "support/harness.h"
#include "support/scripted_peer.h"

namespace orvane::builders {
namespace {

using test::ScriptedPeer;

// Collects everything written, so a test can compare the whole output, line breaks included.
struct Lines : Sink {
  std::string text;
  std::size_t write(std::string_view t) override {
    text += t;
    return t.size();
  }
};

// No value removes the variable, which is a different case from setting it to an empty text.
void set_lang(const std::optional<std::string>& value) {
  if (value) {
    orvane::test::set_env("ORVANE_LANG", *value);
  } else {
    orvane::test::unset_env("ORVANE_LANG");
  }
}

TEST(Closer, HebrewForEveryTextStartingWithHeInAnyCase) {
  for (const char* he : {"he", "HE", "He", "hE", "he-IL", "Hebrew", "hex"}) {
    // Comparing addresses proves that the constant itself comes back and not a copy.
    EXPECT_EQ(&closer(he), &CLOSER_HE) << he;
  }
  // "h" is too short to match, and " he" shows that leading spaces are not trimmed.
  for (const char* en : {"", "en", "EN", "iw", "h", "eh", " he"}) {
    EXPECT_EQ(&closer(en), &CLOSER_EN) << en;
  }
  EXPECT_EQ(&closer(), &CLOSER_EN);
}

TEST(Say, LanguageSettingPicksTheLinesExactly) {
  struct Case {
    std::optional<std::string> lang;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "  שלום\n  hello\n"},
      {"", "  שלום\n  hello\n"},
      {"he", "  שלום\n"},
      {"en", "  hello\n"},
      {"he-IL", "  שלום\n  hello\n"},  // exact match only, unlike the closing line
      {"EN", "  שלום\n  hello\n"},
  };
  for (const Case& c : cases) {
    set_lang(c.lang);
    Lines out;
    say(out, "שלום", "hello");
    EXPECT_EQ(out.text, c.expected) << c.lang.value_or("(unset)");
  }
  // The environment belongs to the whole process, so a leftover value would reach later tests.
  orvane::test::unset_env("ORVANE_LANG");
}

TEST(TrackIndexByName, LastOfEqualNamesWins) {
  // Bass stands at 1 and again at 4; the map must keep 4.
  ScriptedPeer peer({R"({"status": "ok", "tracks": [{"name": "Drums", "index": 0}, )"
                     R"({"name": "Bass", "index": 1}, {"name": "Keys", "index": 2}, )"
                     R"({"name": "Pad", "index": 3}, {"name": "Bass", "index": 4}]})"});
  live::Bridge bridge(BUILD_LIMIT, "127.0.0.1", peer.port());
  bridge.open();
  const auto index = track_index_by_name(bridge);
  bridge.close();
  EXPECT_EQ(index,
            (std::map<std::string, int>{{"Bass", 4}, {"Drums", 0}, {"Keys", 2}, {"Pad", 3}}));
  EXPECT_EQ(peer.commands(), std::vector<std::string>{R"({"action": "get_tracks"})"});
}

TEST(TrackIndexByName, UnreadableOrListlessReplyGivesNoTracks) {
  for (const char* reply : {"not json", "{}", R"({"tracks": 3})", "[1, 2]"}) {
    ScriptedPeer peer({reply});
    live::Bridge bridge(BUILD_LIMIT, "127.0.0.1", peer.port());
    bridge.open();
    EXPECT_TRUE(track_index_by_name(bridge).empty()) << reply;
  }
}

TEST(TrackIndexByName, EntryWithoutIndexFailsTheBuildButNotAsANetworkFailure) {
  ScriptedPeer peer({R"({"tracks": [{"name": "Drums", "index": 0}, {"name": "Bass"}]})"});
  live::Bridge bridge(BUILD_LIMIT, "127.0.0.1", peer.port());
  bridge.open();
  // The order of the handlers matters: std::system_error is a std::exception and would otherwise
  // pass as the expected failure.
  try {
    track_index_by_name(bridge);
    FAIL() << "no failure";
  } catch (const std::system_error&) {
    FAIL() << "reported as a network failure";
  } catch (const std::exception&) {
  }
}

TEST(AddDevice, LoadsTheEffectAndReturnsTheLastDeviceIndex) {
  struct Case {
    const char* devices_reply;
    int expected;
  };
  const Case cases[] = {
      {R"({"devices": [{"name": "EQ Eight"}, {"name": "Saturator"}]})", 1},
      {R"({"devices": []})", -1},
      {R"({"status": "ok"})", -1},
      {"garbage", -1},
  };
  for (const Case& c : cases) {
    // The first reply answers the load and the second the device list, which alone decides the
    // index.
    ScriptedPeer peer({R"({"status": "ok"})", c.devices_reply});
    live::Bridge bridge(BUILD_LIMIT, "127.0.0.1", peer.port());
    bridge.open();
    EXPECT_EQ(add_device(bridge, 2, "Saturator"), c.expected) << c.devices_reply;
    bridge.close();
    EXPECT_EQ(
        peer.commands(),
        (std::vector<std::string>{
            R"({"action": "load_browser_item", "target_track_index": 2, "path": ["audio_effects"], "filename": "Saturator"})",
            R"({"action": "get_track_devices", "track_index": 2})"}));
  }
}

TEST(SetParams, OneBatchInTheOrderOfThePairs) {
  ScriptedPeer peer({R"({"status": "ok", "results": [{}, {}]})"});
  live::Bridge bridge(BUILD_LIMIT, "127.0.0.1", peer.port());
  bridge.open();
  set_params(bridge, 6, 1, {{"Dry/Wet", 0.25}, {"Feedback", 0.35}});
  // An empty list of pairs still sends its batch, with no commands in it.
  set_params(bridge, 6, 1, {});
  bridge.close();
  EXPECT_EQ(
      peer.commands(),
      (std::vector<std::string>{
          R"({"action": "batch", "commands": [{"action": "set_device_parameter", "track_index": 6, "device_index": 1, "parameter_name": "Dry/Wet", "value": 0.25}, {"action": "set_device_parameter", "track_index": 6, "device_index": 1, "parameter_name": "Feedback", "value": 0.35}]})",
          R"({"action": "batch", "commands": []})"}));
}

}  // namespace
}  // namespace orvane::builders
