#include "services/fx_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// The expected names are written out; each hash is the first 16 hex digits of the effect name's
// SHA-1 as `printf '%s' NAME | sha1sum` gives it.
TEST(StoredName, PlainWhereNothingIsLostElseMadeUniqueToTheEffectName) {
  const struct {
    const char* name;
    const char* filename;
    const char* stored;
  } cases[] = {
      {"riser", "up lifter.wav", "riser__up_lifter.wav"},
      {"riser", "", "riser__sample.wav"},
      {"riser", "../x.wav", "riser__.._x.wav"},
      {"boom", "b\xc3\xa4m.wav", "boom__b_m.wav"},  // one character, two bytes: one "_"
      {"", "", "__sample.wav"},
      // The file part is folded, so one effect's file is the same whatever the case or dots.
      {"kick", "A.WAV", "kick__a.wav"},
      {"kick", "a.wav..", "kick__a.wav"},
      {"kick", "...", "kick__"},
      // Anything sanitising or folding would lose from the effect name brings its hash.
      {"Riser 1", "up lifter.wav", "Riser_1+67585de99dcb75f4__up_lifter.wav"},
      {"Kick", "a.wav", "Kick+8c5ec4edfe9a6f4f__a.wav"},
      {"KICK", "a.wav", "KICK+9976498bc585f94f__a.wav"},
      {"\xf0\x9f\x94\xa5", "a\\b/c.wav", "_+d8f26c88ffacc93c__a_b_c.wav"},  // four bytes, one "_"
      {"\u05d1\u05d5\u05dd", "kick.wav", "___+ddd47fe76b66125c__kick.wav"},
      {"\u05e7\u05d9\u05e7", "kick.wav", "___+56e70c0aaff0fc00__kick.wav"},
      // An "_" in the effect name, or where the file part begins, could move the "__" that
      // ends the effect name: "a_" with "b" and "a" with "_b" would both be "a___b".
      {"a_", "b", "a_+63617a37a0c977f9__b"},
      {"a", "_b", "a+86f7e437faa5a7fc___b"},
      {"a", "b__c", "a+86f7e437faa5a7fc__b__c"},
      // Windows takes a reserved name before the first dot for a device, in any case.
      {"NUL.", "x.wav", "_NUL.+f2f3ad6f46da0a85__x.wav"},
      {"nul.", "x.wav", "_nul.+48769d34327de7df__x.wav"},
      {"com1.", "a.wav", "_com1.+b061187046a83a33__a.wav"},
      {"AUX.x", "y", "_AUX.x+da8702817915c855__y"},
      {"CON", "a.wav", "CON+7679a072c92896a2__a.wav"},  // "CON+..." is no device
      {"COM0.", "a.wav", "COM0.+4a06bfd18f8d931d__a.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_name(c.name, c.filename), c.stored) << c.stored;
}

// A plain name that a file in the folder spells otherwise but folds alike (an earlier version's
// "Kick__a.wav" beside a new "kick") would replace that file where case is ignored: the new
// upload takes its hashed name. The same spelling is this effect's own file.
TEST(StoredName, ANameThatFoldsAlikeInTheFolderMakesItUnique) {
  const std::string hashed = "kick+eac6136556a96e24__a.wav";
  const struct {
    std::vector<std::string> present;
    std::string stored;
  } cases[] = {
      {{}, "kick__a.wav"},        {{"kick__a.wav"}, "kick__a.wav"},
      {{"Kick__a.wav"}, hashed},  {{"kick__A.wav"}, hashed},
      {{"kick__a.wav."}, hashed}, {{"kick__a-2.wav", "kick__b.wav"}, "kick__a.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_name("kick", "a.wav", c.present), c.stored)
        << ::testing::PrintToString(c.present);
  }
  EXPECT_EQ(stored_name("Kick", "a.wav", {"kick__a.wav"}), "Kick+8c5ec4edfe9a6f4f__a.wav");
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
  const std::string stored = "Riser_1+67585de99dcb75f4__.._x.wav";
  EXPECT_EQ(files_in(dir), std::vector<std::string>{stored});
  EXPECT_EQ(read_file(dir / stored), "RIFF");
  EXPECT_EQ(FX_PATHS.find("Riser 1"), dir / stored);
  EXPECT_EQ(FX_PATHS.find("Riser_1"), std::nullopt);

  EXPECT_EQ(to_wire(save_fx("empty", "", "", dir)), R"({"ok": true, "name": "empty"})");
  EXPECT_EQ(read_file(dir / "empty__sample.wav"), "");
}

TEST(SaveFx, FailedDecodingKeepsTheEarlierFileAndEntry) {
  test::TempDir tmp;
  ASSERT_TRUE(save_fx("hit", "hit.wav", "b2xk", tmp.path()).contains("ok"));  // "old"
  for (const char* bad : {"bmV3b", "bmV3bm", "bmV3bmV", "bmV3bm="}) {
    const Json result = save_fx("hit", "hit.wav", bad, tmp.path());
    ASSERT_TRUE(result.contains("error")) << bad;
    EXPECT_EQ(read_file(tmp.path() / "hit__hit.wav"), "old") << bad;
    EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"hit__hit.wav"}) << bad;
  }
  // A failed upload to another folder does not move the table's entry either.
  EXPECT_TRUE(save_fx("hit", "hit.wav", "bmV3b", tmp.path() / "other").contains("error"));
  EXPECT_EQ(FX_PATHS.find("hit"), tmp.path() / "hit__hit.wav");
}

TEST(SaveFx, FolderThatCannotBeMadeIsAnError) {
  test::TempDir tmp;
  test::write_file(tmp.path() / "blocker", "");
  const Json result = save_fx("Blocked", "b.wav", "", tmp.path() / "blocker" / "uploaded_fx");
  ASSERT_TRUE(result.contains("error"));
  EXPECT_FALSE(result["error"].get<std::string>().empty());
  EXPECT_EQ(FX_PATHS.find("Blocked"), std::nullopt);
}

// Uploads into a folder that already holds `before`, and the folder's names and contents after
// them. Every effect's entry in the table then leads to its own last upload.
struct FoldingCase {
  const char* what;
  std::map<std::string, std::string> before;
  std::vector<std::array<std::string, 3>> uploads;  // name, file name, bytes
  std::map<std::string, std::string> after;
};

const std::string BOOM = "\u05d1\u05d5\u05dd", KIK = "\u05e7\u05d9\u05e7";
const FoldingCase FOLDING_CASES[] = {
    {"one effect uploaded again from a name that differs in case or trailing dots",
     {},
     {{"kick", "a.wav", "1"},
      {"kick", "A.wav", "2"},
      {"kick", "a.WAV.", "3"},
      {"z", "z.", "4"},
      {"z", "z", "5"},
      {"z", "Z..", "6"}},
     {{"kick__a.wav", "3"}, {"z__z", "6"}}},
    {"effect names that differ in case or trailing dots",
     {},
     {{"Kick", "a.wav", "K"},
      {"kick", "a.wav", "k"},
      {"KICK", "A.WAV", "KK"},
      {"tom", "t.wav", "t"},
      {"Tom", "t.wav.", "T"},
      {"Kick", "A.wav", "K2"}},
     {{"Kick+8c5ec4edfe9a6f4f__a.wav", "K2"},
      {"kick__a.wav", "k"},
      {"KICK+9976498bc585f94f__a.wav", "KK"},
      {"tom__t.wav", "t"},
      {"Tom+26d58cf3df0903a2__t.wav", "T"}}},
    {"effect names that sanitise alike",
     {},
     {{BOOM, "kick.wav", "boom"}, {KIK, "kick.wav", "kik"}, {BOOM, "Kick.wav", "boom 2"}},
     {{"___+ddd47fe76b66125c__kick.wav", "boom 2"}, {"___+56e70c0aaff0fc00__kick.wav", "kik"}}},
    {"names Windows takes for devices",
     {},
     {{"NUL.", "x.wav", "N"}, {"nul.", "X.wav", "n"}},
     {{"_NUL.+f2f3ad6f46da0a85__x.wav", "N"}, {"_nul.+48769d34327de7df__x.wav", "n"}}},
    {"a folder of an earlier version, whose owners are not known",
     {{"Kick__a.wav", "old Kick"},
      {"_____kick.wav", "old boom"},
      {"_____kick-2.wav", "old kik"},
      {"_nul.__x.wav", "old NUL."}},
     {{"kick", "a.wav", "kick"},
      {BOOM, "kick.wav", "boom"},
      {KIK, "kick.wav", "kik"},
      {"_nul.", "x.wav", "nul"}},
     {{"Kick__a.wav", "old Kick"},
      {"_____kick.wav", "old boom"},
      {"_____kick-2.wav", "old kik"},
      {"_nul.__x.wav", "old NUL."},
      {"kick+eac6136556a96e24__a.wav", "kick"},
      {"___+ddd47fe76b66125c__kick.wav", "boom"},
      {"___+56e70c0aaff0fc00__kick.wav", "kik"},
      {"_nul.+067af06e7f4a20a5__x.wav", "nul"}}},
};

std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    out[path_utf8(entry.path().filename())] = read_file(entry.path());
  }
  return out;
}

void run_folding_cases(const fs::path& root) {
  int n = 0;
  for (const FoldingCase& c : FOLDING_CASES) {
    const fs::path dir = root / std::to_string(n++);
    fs::create_directories(dir);
    for (const auto& [name, bytes] : c.before) test::write_file(dir / name, bytes);
    std::map<std::string, std::string> last;
    for (const auto& [name, filename, bytes] : c.uploads) {
      ASSERT_TRUE(save_fx(name, filename, test::base64(bytes), dir).contains("ok")) << c.what;
      last[name] = bytes;
    }
    EXPECT_EQ(contents(dir), c.after) << c.what;
    for (const auto& [name, bytes] : last) {
      const auto path = FX_PATHS.find(name);
      ASSERT_TRUE(path) << c.what << ": " << name;
      EXPECT_EQ(path->parent_path(), dir) << c.what;
      EXPECT_EQ(read_file(*path), bytes) << c.what << ": " << name;
    }
  }
}

// A folder on an exFAT image mounted through FUSE: a real file system that ignores case, as
// Windows' and macOS's usually do. It needs root, a loop device and exfat-fuse (scripts/setup
// --tests); `why_not` says what was missing.
class CaseInsensitiveFolder {
 public:
  CaseInsensitiveFolder() {
#ifdef __linux__
    if (::geteuid() != 0) {
      why_not = "mounting an exFAT image needs root";
      return;
    }
    const std::string image = (tmp_.path() / "exfat.img").string();
    fs::create_directories(path());
    if (!sh("truncate -s 16M '" + image + "' && mkfs.exfat '" + image + "'")) {
      why_not = "mkfs.exfat could not make an image (scripts/setup --tests installs exfatprogs)";
      return;
    }
    loop_ = output("losetup -f --show '" + image + "'");
    if (loop_.empty()) {
      why_not = "no free loop device for the image";
      return;
    }
    if (!sh("timeout 20 mount.exfat-fuse " + loop_ + " '" + path().string() + "'")) {
      why_not = "mount.exfat-fuse could not mount the image (scripts/setup --tests installs it)";
      return;
    }
    mounted_ = true;
    test::write_file(path() / "Case", "x");
    if (!fs::exists(path() / "CASE")) why_not = "the mounted exFAT folder tells case apart";
    fs::remove(path() / "Case");
#else
    why_not = "exFAT images are mounted on Linux only";
#endif
  }
  ~CaseInsensitiveFolder() {
    if (mounted_) sh("timeout 20 umount '" + path().string() + "'");
    if (!loop_.empty()) sh("losetup -d " + loop_);
  }
  fs::path path() const { return tmp_.path() / "mnt"; }
  std::string why_not;

 private:
  static bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  static std::string output(const std::string& command) {
    std::string out;
#ifdef __linux__
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      if (::pclose(p) != 0) out.clear();
    }
#endif
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
  }
  test::TempDir tmp_;
  std::string loop_;
  bool mounted_ = false;
};

TEST(SaveFx, FoldingCasesOnThisDisk) {
  test::TempDir tmp;
  run_folding_cases(tmp.path());
}

// The same on a disk that takes names differing in case for one file. Under CI on Linux a folder
// that cannot be had fails the test; elsewhere the disk of the test above is the system's own
// (under Wine, one whose lookups ignore case and trailing dots as Windows does).
TEST(SaveFx, FoldingCasesOnACaseInsensitiveDisk) {
  CaseInsensitiveFolder folder;
  if (!folder.why_not.empty()) {
#ifdef __linux__
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
      FAIL() << folder.why_not;
#endif
    GTEST_SKIP() << folder.why_not;
  }
  run_folding_cases(folder.path());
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
  for (const char* name : {"riser", "hit", "riser"}) {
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
      for (int n = 0; n < 10; ++n) save_fx("race", "R.wav", i % 2 ? a : b, tmp.path());
    });
  }
  for (auto& t : threads) t.join();
  const std::string stored = read_file(tmp.path() / "race__r.wav");
  ASSERT_EQ(stored.size(), std::size_t{3 << 16});
  EXPECT_TRUE(stored == std::string(3 << 16, '\0') || stored == std::string(3 << 16, '\xff'));
  EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"race__r.wav"});
}

}  // namespace
}  // namespace orvane::chat
