#include "chat/fx_store.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "common/paths.h"
#include "support/base64_encode.h"
#include "support/harness.h"

namespace orvane::chat {
namespace {
namespace fs = std::filesystem;
using test::read_file;

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(path_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoredName, SanitisedCharacterByCharacter) {
  const struct {
    const char* name;
    const char* filename;
    const char* stored;
  } cases[] = {
      {"Riser 1", "up lifter.wav", "Riser_1__up_lifter.wav"},
      {"Riser 1", "", "Riser_1__sample.wav"},
      {"Riser 1", "../x.wav", "Riser_1__.._x.wav"},
      {"Boom", "b\xc3\xa4m.wav", "Boom__b_m.wav"},         // one character, two bytes
      {"\xf0\x9f\x94\xa5", "a\\b/c.wav", "___a_b_c.wav"},  // four bytes, one "_"
      {"", "", "__sample.wav"},
      // Windows takes a reserved name before the first dot for a device, in any case.
      {"NUL.", "x.wav", "_NUL.__x.wav"},
      {"com1.", "a.wav", "_com1.__a.wav"},
      {"AUX.x", "y", "_AUX.x__y"},
      {"Lpt9..", "", "_Lpt9..__sample.wav"},
      {"CON", "a.wav", "CON__a.wav"},  // "CON__a" is no device
      {"COM0.", "a.wav", "COM0.__a.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_name(c.name, c.filename), c.stored) << c.filename;
  EXPECT_EQ(stored_name("nul.", "x.wav", 2), "_nul.__x-2.wav");
  EXPECT_EQ(stored_name("k", "k.wav.", 2), "k__k-2.wav.");  // the extension Windows keeps
}

TEST(Base64, Decodes) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"", ""},
      {"aGk=", "hi"},
      {"aA==", "h"},
      {"aGVsbG8h", "hello!"},
      {"aGVs\r\nbG8h\n", "hello!"},  // line breaks and other strangers are skipped
      {"a*G k!=", "hi"},
      {"aGk=QUJD", "hi"},  // the padding ends the data
      {"aGk=tail that is not base64", "hi"},
      {"aA=\n=", "h"},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

// Long data, as uploads are: every byte value, with strangers that split groups at each offset
// and a padded tail, decodes to the bytes encoded.
TEST(Base64, LongDataWithStrangersAtEveryOffset) {
  for (std::size_t n : {3000, 3001, 3002}) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 131 + i / 256);
    const std::string text = test::base64(bytes);
    std::string broken;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i % 7 == 0) broken += i % 2 ? "\r\n" : " ";
      broken += text[i];
    }
    EXPECT_EQ(base64_decode(text), bytes) << n;
    EXPECT_EQ(base64_decode(broken), bytes) << n;
  }
}

TEST(Base64, LastGroupWithoutPaddingFails) {
  for (const char* text : {"a", "aGVsbG8ha", "aA", "aGk", "aA=", "=aGk", "aGVsbG8haA"}) {
    EXPECT_THROW(base64_decode(text), Base64Error) << text;
  }
}

TEST(SaveFx, StoresTheDecodedFileAndRemembersItByName) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "res" / "uploaded_fx";  // made with its parents
  const Json result = save_fx("Riser 1", "../x.wav", "UklGRg==", dir);
  EXPECT_EQ(to_wire(result), R"({"ok": true, "name": "Riser 1"})");
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"Riser_1__.._x.wav"});
  EXPECT_EQ(read_file(dir / "Riser_1__.._x.wav"), "RIFF");
  EXPECT_EQ(FX_PATHS.find("Riser 1"), dir / "Riser_1__.._x.wav");
  EXPECT_EQ(FX_PATHS.find("Riser_1"), std::nullopt);

  EXPECT_EQ(to_wire(save_fx("Empty", "", "", dir)), R"({"ok": true, "name": "Empty"})");
  EXPECT_EQ(read_file(dir / "Empty__sample.wav"), "");
}

TEST(SaveFx, FailedDecodingKeepsTheEarlierFileAndEntry) {
  test::TempDir tmp;
  ASSERT_TRUE(save_fx("Hit", "hit.wav", "b2xk", tmp.path()).contains("ok"));  // "old"
  for (const char* bad : {"bmV3b", "bmV3bm", "bmV3bmV", "bmV3bm="}) {
    const Json result = save_fx("Hit", "hit.wav", bad, tmp.path());
    ASSERT_TRUE(result.contains("error")) << bad;
    EXPECT_EQ(read_file(tmp.path() / "Hit__hit.wav"), "old") << bad;
    EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"Hit__hit.wav"}) << bad;
  }
  // A failed upload to another folder does not move the table's entry either.
  EXPECT_TRUE(save_fx("Hit", "hit.wav", "bmV3b", tmp.path() / "other").contains("error"));
  EXPECT_EQ(FX_PATHS.find("Hit"), tmp.path() / "Hit__hit.wav");
}

TEST(SaveFx, FolderThatCannotBeMadeIsAnError) {
  test::TempDir tmp;
  test::write_file(tmp.path() / "blocker", "");
  const Json result = save_fx("Blocked", "b.wav", "", tmp.path() / "blocker" / "uploaded_fx");
  ASSERT_TRUE(result.contains("error"));
  EXPECT_FALSE(result["error"].get<std::string>().empty());
  EXPECT_EQ(FX_PATHS.find("Blocked"), std::nullopt);
}

// Hebrew effect names all sanitise to "_"s: each keeps a file of its own, and only the same
// effect name replaces it.
TEST(SaveFx, NamesThatSanitiseAlikeKeepFilesOfTheirOwn) {
  test::TempDir tmp;
  const struct {
    const char* name;
    const char* filename;
    const char* bytes;
    const char* stored;
  } uploads[] = {
      {"\u05d1\u05d5\u05dd", "kick.wav", "boom", "_____kick.wav"},
      {"\u05e7\u05d9\u05e7", "kick.wav", "kik", "_____kick-2.wav"},
      {"\u05d1\u05d5\u05dd", "kick.wav", "boom again", "_____kick.wav"},
      {"\u05e1\u05e1\u05e1", "kick.wav", "sss", "_____kick-3.wav"},
      {"\u05e7\u05d9\u05e7", "kick.wav", "kik again", "_____kick-2.wav"},
      {"\u05d0", "loop", "a", "___loop"},  // no extension: the number goes at the end
      {"\u05d1", "loop", "b", "___loop-2"},
      {"\u05d0", ".wav", "dot", "___.wav"},  // a leading dot is no extension
      {"\u05d1", ".wav", "dot b", "___.wav-2"},
  };
  for (const auto& u : uploads) {
    const std::string name = u.name;
    ASSERT_TRUE(save_fx(name, u.filename, test::base64(u.bytes), tmp.path()).contains("ok"));
    EXPECT_EQ(FX_PATHS.find(name), tmp.path() / u.stored) << u.stored;
    EXPECT_EQ(read_file(tmp.path() / u.stored), u.bytes);
  }
  EXPECT_EQ(files_in(tmp.path()),
            (std::vector<std::string>{"___.wav", "___.wav-2", "_____kick-2.wav", "_____kick-3.wav",
                                      "_____kick.wav", "___loop", "___loop-2"}));
  EXPECT_EQ(read_file(tmp.path() / "_____kick.wav"), "boom again");
  EXPECT_EQ(read_file(tmp.path() / "_____kick-2.wav"), "kik again");
}

TEST(SaveFx, AlikeNamesUploadedAtOnceGetFilesOfTheirOwn) {
  test::TempDir tmp;
  const std::vector<std::string> names{"\xd7\x90!", "\xd7\x91!", "\xd7\x92!", "\xd7\x93!"};
  std::vector<std::thread> threads;
  for (const std::string& name : names) {
    threads.emplace_back([&] { save_fx(name, "x.wav", test::base64(name), tmp.path()); });
  }
  for (auto& t : threads) t.join();
  std::set<fs::path> paths;
  for (const std::string& name : names) {
    const auto path = FX_PATHS.find(name);
    ASSERT_TRUE(path) << name;
    EXPECT_EQ(read_file(*path), name);
    paths.insert(*path);
  }
  EXPECT_EQ(paths.size(), names.size());
}

// Temporary names were once "~<pid>-<n>.part", which anyone who can write the folder could
// foresee. Links planted at every such name, to a file outside and to places outside where
// nothing is yet, catch none of the bytes of the uploads that follow.
TEST(SaveFx, LinksPlantedAtForeseeableTemporaryNamesCatchNothing) {
  test::TempDir tmp, outside;
  ASSERT_TRUE(save_fx("First", "a.wav", "", tmp.path()).contains("ok"));  // after the sweep
  test::write_file(outside.path() / "theirs", "theirs");
#ifdef _WIN32
  const long pid = _getpid();
#else
  const long pid = getpid();
#endif
  for (int n = 0; n <= 2000; ++n) {
    const fs::path target = n % 2 ? outside.path() / "theirs" : outside.path() / std::to_string(n);
    try {
      fs::create_symlink(
          target, tmp.path() / ("~" + std::to_string(pid) + "-" + std::to_string(n) + ".part"));
    } catch (const fs::filesystem_error& e) {
      GTEST_SKIP() << "no symbolic links here: " << e.what();
    }
  }
  for (const char* name : {"Riser", "Hit", "Riser"}) {
    ASSERT_TRUE(save_fx(name, "x.wav", test::base64(name), tmp.path()).contains("ok"));
    EXPECT_EQ(read_file(tmp.path() / (std::string(name) + "__x.wav")), name);
  }
  EXPECT_EQ(files_in(outside.path()), std::vector<std::string>{"theirs"});
  EXPECT_EQ(read_file(outside.path() / "theirs"), "theirs");
}

TEST(SaveFx, RacingUploadsLeaveOneWholeFile) {
  test::TempDir tmp;
  const std::string a(1 << 18, 'A'), b(1 << 18, '/');  // decode to 0x00... and 0xFF...
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 10; ++n) save_fx("Race", "r.wav", i % 2 ? a : b, tmp.path());
    });
  }
  for (auto& t : threads) t.join();
  const std::string stored = read_file(tmp.path() / "Race__r.wav");
  ASSERT_EQ(stored.size(), std::size_t{3 << 16});
  EXPECT_TRUE(stored == std::string(3 << 16, '\0') || stored == std::string(3 << 16, '\xff'));
  EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"Race__r.wav"});
}

}  // namespace
}  // namespace orvane::chat
