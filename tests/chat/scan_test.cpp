/*
 * Checks how a track gets its role and how a scan reads a whole set from Live. The classifier,
 * loaded from a plugin library, judges a track by its device names; display_role turns that answer
 * into the shown label, or falls back to keywords in the track's name. scan_tracks joins the two:
 * it loads the classifier, connects, asks for the session and then for the details and devices of
 * each track in turn. Sim stands for a working Live whose set is built by commands, and
 * ScriptedPeer for one that gives chosen replies. A failed scan returns a lone "error" key.
 */
#include "services/scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/paths.h"
#include "common/plugin.h"
#include "support/harness.h"
#include "support/scripted_peer.h"
#include "support/sim.h"
#include "support/wav_file.h"

namespace orvane::chat {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test::ScriptedPeer;
using orvane::test::Sim;

// The plugin library is expected in a sibling of the folder that holds the test programs.
fs::path built_plugin_dir() { return orvane::test::bin_dir().parent_path() / "desktop_app"; }

// Passing null as the classifier's answer leaves the name alone to decide. Case is ignored and an
// underscore ends a word, but a further letter or digit spoils the match: "HH_Open" is Hats, while
// "Kicks" and "Kick1" get nothing. Where two keywords occur, place does not settle it: "Sub Bass"
// takes its first word, "snare/clap" its last.
TEST(KeywordRole, NamesWithoutClassifierRole) {
  const struct {
    const char* name;
    Json role;
  } cases[] = {
      {"Conga Loop", "Perc"}, {"Sub Bass", "Sub"},    {"808 Kick", "Kick"}, {"Lead Vox", "Vocal"},
      {"HH_Open", "Hats"},    {"KICK", "Kick"},       {"Kicks", nullptr},   {"Kick1", nullptr},
      {"My Track", nullptr},  {"snare/clap", "Clap"}, {"", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_role(nullptr, c.name), c.role) << c.name;
  }
}

TEST(DisplayRole, ClassifierRoleFirstThenKeywords) {
  // Roles are Json rather than strings so that null and the empty string stay distinct, both going
  // in and coming out.
  const struct {
    Json classified;
    const char* name;
    Json role;
  } cases[] = {
      {"synth_stab", "Pad", "Lead"},  // mapped, and wins over the name
      {"fx", "Vocal Chop", "FX"},     {"shakers", "x", "Shaker"},
      {"tuba", "Kick", "tuba"},    // unknown roles pass unchanged
      {"", "Conga Loop", "Perc"},  // empty string: keywords decide
      {"", "My Track", ""},        // ... and the empty value stays as it was
      {nullptr, "My Track", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_role(c.classified, c.name), c.role) << c.name;
  }
}

TEST(Classifier, JudgesFromInstrumentsOnly) {
  const Classifier classifier(built_plugin_dir());
  using Devices = std::vector<std::optional<std::string>>;
  // The track name has no say here: "Drums" comes out as kick because of the kit.
  EXPECT_EQ(classifier.classify("Drums", Devices{"808 Core Kit"}), "kick");
  // An effect after the instrument does not disturb the answer.
  EXPECT_EQ(classifier.classify("Bass", Devices{"808 Drifter", "EQ Eight"}), "bass");
  // An entry without a name is passed over and the next device decides.
  EXPECT_EQ(classifier.classify("x", Devices{std::nullopt, "Operator"}), "synth_stab");
  // Effects alone and an empty chain say nothing: the name's keywords decide.
  EXPECT_EQ(classifier.classify("Vocal", Devices{"EQ Eight", "Delay"}), nullptr);
  // Null even for a track named "Kick"; in a scan, display_role then finds that word.
  EXPECT_EQ(classifier.classify("Kick", Devices{}), nullptr);
}

// Under Turkish rules the C library lowers "I" to no ASCII letter, and the tray's toolkit sets
// the user's locale for the whole process; roles must not change with it.
TEST(Classifier, SameRolesUnderATurkishLocale) {
  const char* turkish = nullptr;
  // Systems spell the locale differently. The first spelling accepted is already in force, so no
  // second call is needed.
  for (const char* name : {"tr_TR.UTF-8", "tr_TR.utf8", "tr-TR", "Turkish_Turkey.1254"}) {
    if (std::setlocale(LC_ALL, name)) {
      turkish = name;
      break;
    }
  }
  // Without the locale the checks below would prove nothing. A Linux CI run therefore fails, and
  // other runs are skipped.
  if (!turkish) {
    const std::string why = "no Turkish locale here (scripts/setup --tests makes tr_TR.UTF-8)";
#ifdef __linux__
    const char* ci = std::getenv("CI");
    // FAIL returns from the test, so the skip below is not reached.
    if (ci && std::string(ci) == "true") FAIL() << why;
#endif
    GTEST_SKIP() << why;
  }
#ifdef __linux__
  // The locale is in force: the C library's own lowering would miss these names.
  EXPECT_NE(std::tolower('I'), 'i') << turkish;
#endif
  // Built after the locale is set, so loading the plugin happens under the Turkish rules as well.
  const Classifier classifier(built_plugin_dir());
  using Devices = std::vector<std::optional<std::string>>;
  const struct {
    const char* device;
    const char* role;
  } cases[] = {{"KICK", "kick"},
               {"808 DRIFTER", "bass"},
               {"ARPEGGIATOR", "arp"},
               {"BIG KICK 808", "kick"},
               {"HI-HAT", "hats"}};
  for (const auto& c : cases) {
    const Json role = classifier.classify("Track", Devices{c.device});
    EXPECT_EQ(role, c.role) << c.device;
  }
  // The keyword path lowers names too, so it is checked under the same locale.
  EXPECT_EQ(display_role(nullptr, "KICK"), "Kick");
  EXPECT_EQ(display_role(nullptr, "HIHAT"), "Hats");
  EXPECT_EQ(display_role(nullptr, "PIANO"), "Lead");
  // The locale is shared by the whole process and would otherwise leak into later tests.
  std::setlocale(LC_ALL, "C");
}

TEST(ClassifierLoader, FailedLoadIsRetriedAtTheNextCall) {
  orvane::test::TempDir dir;
  ClassifierLoader loader(dir.path());
  try {
    // FAIL below is reached only if this does not throw.
    loader.get();
    FAIL() << "loaded from an empty folder";
  } catch (const PluginError& e) {
    EXPECT_NE(std::string(e.what()).find("session_map"), std::string::npos) << e.what();
  }
  // The same loader is kept while the library appears in its folder, so the next call shows that
  // the failure was not remembered.
  fs::copy_file(built_plugin_dir() / shared_library_name("session_map"),
                dir.path() / shared_library_name("session_map"));
  EXPECT_EQ(loader.get().classify("Drums", {"808 Core Kit"}), "kick");
}

TEST(ClassifierLoader, CallersThatComeTogetherShareOneLoad) {
  ClassifierLoader loader(built_plugin_dir());
  const Classifier* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes its own array slot, so the slots need no lock. They are read only after the
  // joins.
  for (auto& s : seen) threads.emplace_back([&] { s = &loader.get(); });
  for (auto& t : threads) t.join();
  // Equal addresses mean one shared object, not equal copies.
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
}

Json track(const char* name, const char* type) {
  return Json{{"action", "create_track"}, {"name", name}, {"type", type}};
}
// The index counts from zero in order of creation, so the track must be created earlier in the
// same list.
Json load(int track, Json path, const char* file) {
  return Json{{"action", "load_browser_item"},
              {"target_track_index", track},
              {"path", std::move(path)},
              {"filename", file}};
}

// Drums and Bass get their roles from their instruments. Vocal holds only an effect, so its name
// decides, as it does for the tracks with no devices. The track created without a name is listed
// as "Track 4", counted from one, though its index is 3.
TEST(ScanTracks, ListsEveryTrackWithItsRole) {
  Sim sim;
  sim.send({track("Drums", "midi"), load(0, {"drums"}, "808 Core Kit.adg"), track("Bass", "midi"),
            load(1, {"sounds", "Bass"}, "808 Drifter.adg"), track("Vocal", "audio"),
            load(2, {"audio_effects"}, "Delay"), track("", "audio"), track("Conga Loop", "audio"),
            track("Sub Bass", "audio"), track("808 Kick", "audio"), track("Lead Vox", "audio"),
            track("HH_Open", "audio"), track("KICK", "audio"), track("Kicks", "audio"),
            track("My Track", "audio")});
  const Json result = scan_tracks({sim.port(), 5s});

  const struct {
    const char* name;
    Json role;
  } expected[] = {
      {"Drums", "Kick"},      {"Bass", "Bass"},    {"Vocal", "Vocal"},   {"Track 4", nullptr},
      {"Conga Loop", "Perc"}, {"Sub Bass", "Sub"}, {"808 Kick", "Kick"}, {"Lead Vox", "Vocal"},
      {"HH_Open", "Hats"},    {"KICK", "Kick"},    {"Kicks", nullptr},   {"My Track", nullptr},
  };
  Json tracks = Json::array();
  std::vector<std::string> commands{R"({"action": "get_session_info"})"};
  // Builds the expected list and command log together: one session request, then two per track, 25
  // in all for 12 tracks.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    tracks.push_back(Json{{"index", i}, {"name", expected[i].name}, {"role", expected[i].role}});
    commands.push_back(fmt::format(R"({{"action": "get_track_info", "track_index": {}}})", i));
    commands.push_back(fmt::format(R"({{"action": "get_track_devices", "track_index": {}}})", i));
  }
  EXPECT_EQ(to_wire(result), to_wire(Json{{"tracks", tracks}}));
  // The last connection holds the full log, so the scan used one connection and sent nothing else.
  EXPECT_EQ(sim.last_connection(), commands);
}

TEST(ScanTracks, EmptySet) {
  Sim sim;
  EXPECT_EQ(to_wire(scan_tracks({sim.port(), 5s})), R"({"tracks": []})");
  // A reply without a count is taken as zero tracks, not as an error.
  ScriptedPeer peer(
      ScriptedPeer::json([](const Json&) { return R"({"status": "ok"})"; }));  // no track_count
  EXPECT_EQ(to_wire(scan_tracks({peer.port(), 5s})), R"({"tracks": []})");
}

TEST(ScanTracks, LiveAbsent) {
  // Nothing listens on the free port. The message names 9001 whichever port was tried.
  EXPECT_EQ(to_wire(scan_tracks({orvane::test::free_port(), 5s})),
            to_wire(Json{{"error",
                          "Ableton not reachable on port 9001 — open it with the "
                          "Orvane remote script."}}));
}

TEST(ScanTracks, ClassifierMissingLeavesLiveAlone) {
  Sim sim;
  orvane::test::TempDir empty;
  ClassifierLoader loader(empty.path());
  // The third option replaces the default loader with one that cannot succeed.
  const Json result = scan_tracks({sim.port(), 5s, &loader});
  ASSERT_EQ(result.size(), 1u);
  const std::string error = result.value("error", "");
  // Finding the text at position 0 makes this a prefix check.
  EXPECT_EQ(error.rfind("session_map import failed: ", 0), 0u) << error;
  // The loader's own reason names the file it looked for.
  EXPECT_NE(error.find(path_utf8(empty.path() / shared_library_name("session_map"))),
            std::string::npos)
      << error;
  // The classifier is loaded before connecting, so a failure there never touches Live.
  EXPECT_TRUE(sim.connections().empty());
}

// A remote script that reports more tracks than any set has fails the scan at once, instead of
// having it read tracks for days. (The stand-in hangs up after a few reads, so a scan that goes
// on reading fails differently rather than hanging the test.)
TEST(ScanTracks, ImpossibleTrackCountIsAnError) {
  // 1e8 arrives as a floating-point number yet is reported in whole digits. 10001 is the first
  // count above the limit.
  const struct {
    const char* count;
    const char* error;
  } cases[] = {
      {"1e8", "the remote script reports 100000000 tracks; a set has at most 10000"},
      {"10001", "the remote script reports 10001 tracks; a set has at most 10000"},
      {"-1", "the remote script reports -1 tracks; a set has at most 10000"},
  };
  for (const auto& c : cases) {
    int reads = 0;
    ScriptedPeer peer(ScriptedPeer::json([&](const Json& cmd) -> std::string {
      if (cmd["action"] == "get_session_info")
        return fmt::format(R"({{"track_count": {}}})", c.count);
      if (++reads > 20) return ScriptedPeer::HANG_UP;
      if (cmd["action"] == "get_track_info") return R"({"track": {"name": "A"}})";
      return R"({"devices": []})";
    }));
    EXPECT_EQ(to_wire(scan_tracks({peer.port(), 8s})), to_wire(Json{{"error", c.error}}))
        << c.count;
    // The count is checked before any track is read.
    EXPECT_EQ(peer.commands(), std::vector<std::string>{R"({"action": "get_session_info"})"});
  }
}

TEST(ScanTracks, FailureAfterConnectingDropsTheList) {
  const struct {
    const char* action;  // the command that gets the bad reply; others get good ones
    const char* reply;
    const char* says;
  } cases[] = {
      {"get_session_info", "[1]", "not an object"},
      {"get_track_info", R"({"track": "Drums"})", "track that is not an object"},
      {"get_track_info", R"({"track": {"name": 7}})", "name of track 1 is not a text"},
      {"get_track_devices", R"({"devices": ["EQ Eight"]})", "device that is not an object"},
      {"get_track_devices", R"({"devices": {}})", "devices that is not a list"},
      {"get_track_devices", "{oops", "parse error"},
      {"get_track_devices", "\xff{}", "not valid UTF-8"},
      {"get_track_devices", ScriptedPeer::HANG_UP, "no reply"},
      {"get_track_devices", ScriptedPeer::SILENT, "timed out"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(ScriptedPeer::json([&](const Json& cmd) -> std::string {
      // The second track is the one that goes wrong.
      const bool second = cmd.value("track_index", 1) == 1;
      // The session request has no track index, so the default of 1 makes it count as "second" and
      // it can fail too. Index 0 gets a good reply, so the track cases fail with one track already
      // read.
      if (cmd["action"] == c.action && second) return c.reply;
      if (cmd["action"] == "get_session_info") return R"({"track_count": 3})";
      if (cmd["action"] == "get_track_info") return R"({"track": {"name": "A"}})";
      return R"({"devices": [{"name": "808 Core Kit"}]})";
    }));
    // The short limit lets the silent case end quickly.
    const Json result = scan_tracks({peer.port(), 300ms});
    // The track that was read well is dropped: only the error is returned.
    ASSERT_EQ(result.size(), 1u) << c.reply;
    const std::string error = result.value("error", "");
    EXPECT_NE(error.find(c.says), std::string::npos) << c.reply << " gave: " << error;
  }
}

}  // namespace
}  // namespace orvane::chat
