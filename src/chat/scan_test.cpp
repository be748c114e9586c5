/*
 * Tests how a track gets its role: display_role combines a classifier's answer with keywords in
 * the track name, Classifier judges by device names, and ClassifierLoader loads the classifier on
 * demand. The tests of the last two need the built session_map library, taken from the desktop_app
 * folder beside the test binaries' own.
 */
#include "chat/scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/plugin.h"
#include "support/harness.h"

namespace orvane::chat {
namespace {
namespace fs = std::filesystem;

fs::path built_plugin_dir() { return test::bin_dir().parent_path() / "desktop_app"; }

// A null classifier role leaves the decision to the name. Case does not matter, and a space,
// underscore or slash ends a word, but a keyword must be the whole word: "KICK" matches, "Kicks"
// and "Kick1" do not.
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
  EXPECT_EQ(classifier.classify("Drums", Devices{"808 Core Kit"}), "kick");
  EXPECT_EQ(classifier.classify("Bass", Devices{"808 Drifter", "EQ Eight"}), "bass");
  // A device without a name is passed over, and the next one still decides.
  EXPECT_EQ(classifier.classify("x", Devices{std::nullopt, "Operator"}), "synth_stab");
  // Effects alone and an empty chain say nothing: the name's keywords decide.
  EXPECT_EQ(classifier.classify("Vocal", Devices{"EQ Eight", "Delay"}), nullptr);
  EXPECT_EQ(classifier.classify("Kick", Devices{}), nullptr);
}

TEST(ClassifierLoader, FailedLoadIsRetriedAtTheNextCall) {
  test::TempDir dir;
  ClassifierLoader loader(dir.path());
  try {
    loader.get();
    FAIL() << "loaded from an empty folder";
  } catch (const PluginError& e) {
    EXPECT_NE(std::string(e.what()).find("session_map"), std::string::npos) << e.what();
  }
  // The same loader object is asked again once the library is there, so a remembered failure would
  // break this test.
  fs::copy_file(built_plugin_dir() / shared_library_name("session_map"),
                dir.path() / shared_library_name("session_map"));
  EXPECT_EQ(loader.get().classify("Drums", {"808 Core Kit"}), "kick");
}

TEST(ClassifierLoader, CallersThatComeTogetherShareOneLoad) {
  ClassifierLoader loader(built_plugin_dir());
  const Classifier* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes its own array element, so no lock is needed; the joins come before the
  // pointers are compared.
  for (auto& s : seen) threads.emplace_back([&] { s = &loader.get(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
}

}  // namespace
}  // namespace orvane::chat
