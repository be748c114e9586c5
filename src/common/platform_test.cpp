// The platform seams as a caller sees them: a child's joined output, working directory,
// environment and exit status; SHA-1 digests; paths as UTF-8 text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/environment.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/sha1.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;

fs::path probe() { return exe_dir() / executable_name("process_probe"); }

std::string read_all(ChildProcess& child) {
  std::string out;
  char buf[256];
  while (std::size_t n = child.read(buf, sizeof buf)) out.append(buf, n);
  // A Windows child's text-mode output ends its lines with CR LF.
  std::string plain;
  for (char c : out)
    if (c != '\r') plain += c;
  return plain;
}

// A folder with a Hebrew name, made for one test and removed after it. CTest runs each test
// in a process of its own and several at once, so the name carries the test's own name.
struct HebrewDir {
  fs::path path;
  HebrewDir() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path = fs::temp_directory_path() /
           utf8_path(std::string("orvane_\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d_") + test->name());
    fs::create_directories(path);
  }
  ~HebrewDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(ChildProcess, JoinsOutputsInOrderWithCwdEnvironmentArgumentsAndStatus) {
  set_env("ORVANE_PROBE_INHERITED", "from parent");
  HebrewDir dir;
  ChildProcess::Options options;
  options.args = {"3", "a b", "say \"hi\"", "end\\", ""};
  options.cwd = dir.path;
  options.env = {{"ORVANE_PROBE_ADDED", "yes"}};
  ChildProcess child(probe(), options);
  const std::string out = read_all(child);
  EXPECT_EQ(child.wait(), 3);
  EXPECT_EQ(out, "out 1\nerr 2\nout 3\ncwd=" + path_utf8(fs::canonical(dir.path)) +
                     "\nadded=yes\ninherited=from parent\nargs=a b|say \"hi\"|end\\|\n");
}

TEST(ChildProcess, ErrorOutputCanGoToAFileOfItsOwn) {
  HebrewDir dir;
  ChildProcess::Options options;
  options.args = {"0"};
  options.stderr_file = dir.path / "err.txt";
  ChildProcess child(probe(), options);
  const std::string out = read_all(child);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(out.find("err 2"), std::string::npos) << out;
  std::ifstream f(options.stderr_file, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str().substr(0, 5), "err 2");
}

TEST(ChildProcess, AProgramThatIsNotThereIsASystemError) {
  EXPECT_THROW(ChildProcess(exe_dir() / executable_name("no_such_program"), {}), std::system_error);
}

TEST(Sha1, KnownDigests) {
  auto hex = [](const Sha1Digest& d) {
    std::string s;
    char b[3];
    for (unsigned char c : d) {
      std::snprintf(b, sizeof b, "%02x", c);
      s += b;
    }
    return s;
  };
  EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(sha1(std::string(1000, 'a'))), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
}

TEST(Paths, Utf8TextRoundTrips) {
  const std::string name = "sounds/\xd7\xa7\xd7\x95\xd7\x9c.wav";  // Hebrew file name
  EXPECT_EQ(path_utf8(utf8_path(name)), name);
  EXPECT_TRUE(fs::is_regular_file(probe()));
}

TEST(Paths, UserDataFolder) {
#if defined(_WIN32) || defined(__APPLE__)
  const fs::path dir = user_data_dir();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_EQ(dir.filename(), "Orvane Demo");
#else
  const char* old_home = std::getenv("HOME");
  const std::string home = old_home ? old_home : "";
  set_env("HOME", "/home/u");
  struct Row {
    const char* xdg;  // nullptr: unset
    const char* want;
  };
  for (const Row& row : {Row{"/data/x", "/data/x/orvane-demo"},
                         Row{"relative/x", "/home/u/.local/share/orvane-demo"},
                         Row{"", "/home/u/.local/share/orvane-demo"},
                         Row{nullptr, "/home/u/.local/share/orvane-demo"}}) {
    if (row.xdg) {
      set_env("XDG_DATA_HOME", row.xdg);
    } else {
      unset_env("XDG_DATA_HOME");
    }
    EXPECT_EQ(user_data_dir(), fs::path(row.want)) << (row.xdg ? row.xdg : "(unset)");
  }
  unset_env("XDG_DATA_HOME");
  set_env("HOME", home);
  EXPECT_TRUE(user_log_dir().empty());  // the log is standard output here
#endif
}

// Which folder holds what, for each kind of copy, as every system's build decides it.
TEST(Paths, LayoutFromTheExecutablesFolder) {
  const fs::path user = "/u/data";
  struct Row {
    const char* exe;
    bool installed;
    const char* resources;
    const char* plugins;
    std::vector<fs::path> uploads;
  };
  const Row rows[] = {
      // A bundle keeps everything inside it and never writes into it.
      {"/Applications/Orvane Demo.app/Contents/MacOS",
       false,
       "/Applications/Orvane Demo.app/Contents/Resources",
       "/Applications/Orvane Demo.app/Contents/PlugIns",
       {"/u/data/uploaded_fx"}},
      {"/Applications/Orvane Demo.app/Contents/MacOS",
       true,
       "/Applications/Orvane Demo.app/Contents/Resources",
       "/Applications/Orvane Demo.app/Contents/PlugIns",
       {"/u/data/uploaded_fx"}},
      // A portable or development tree, and an installed .deb: uploads there while writable.
      {"/w/build/bin",
       false,
       "/w/build/bin",
       "/w/build/desktop_app",
       {"/w/build/bin/uploaded_fx", "/u/data/uploaded_fx"}},
      // The Windows installer's copy.
      {"/Program Files/Orvane Demo/bin",
       true,
       "/Program Files/Orvane Demo/bin",
       "/Program Files/Orvane Demo/desktop_app",
       {"/u/data/uploaded_fx"}},
      // Only a whole Name.app/Contents/MacOS is a bundle.
      {"/w/MacOS",
       false,
       "/w/MacOS",
       "/w/desktop_app",
       {"/w/MacOS/uploaded_fx", "/u/data/uploaded_fx"}},
      {"/w/Contents/MacOS",
       false,
       "/w/Contents/MacOS",
       "/w/Contents/desktop_app",
       {"/w/Contents/MacOS/uploaded_fx", "/u/data/uploaded_fx"}},
      {"/w/X.app/MacOS",
       false,
       "/w/X.app/MacOS",
       "/w/X.app/desktop_app",
       {"/w/X.app/MacOS/uploaded_fx", "/u/data/uploaded_fx"}},
      {"/w/X.bundle/Contents/MacOS",
       false,
       "/w/X.bundle/Contents/MacOS",
       "/w/X.bundle/Contents/desktop_app",
       {"/w/X.bundle/Contents/MacOS/uploaded_fx", "/u/data/uploaded_fx"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.exe) + (row.installed ? " (installed)" : ""));
    const Layout layout = layout_for(row.exe, row.installed, user);
    EXPECT_EQ(layout.resources, fs::path(row.resources));
    EXPECT_EQ(layout.plugins, fs::path(row.plugins));
    EXPECT_EQ(layout.uploads, row.uploads);
  }
}

// Uploads stay in a resource folder the user can write, as they always have; where this user
// cannot write there, they go to the user's own folder, which is left for the upload to make.
TEST(Paths, UploadFolderIsTheFirstWritableOne) {
  HebrewDir dir;
  const fs::path user = dir.path / "user";

  const fs::path portable = dir.path / "portable";
  fs::create_directories(portable);
  const Layout layout = layout_for(portable, false, user);
  EXPECT_EQ(upload_dir(layout), portable / "uploaded_fx");
  EXPECT_TRUE(fs::is_directory(portable / "uploaded_fx"));
  std::ofstream(portable / "uploaded_fx" / "Riser__a.wav") << "kept";
  EXPECT_EQ(upload_dir(layout), portable / "uploaded_fx");  // made by an earlier run
  EXPECT_EQ(fs::directory_iterator(portable / "uploaded_fx")->path().filename(), "Riser__a.wav");
  EXPECT_EQ(std::distance(fs::directory_iterator(portable / "uploaded_fx"), {}), 1);

  // A write that fails for another reason than the user's rights (here a file where uploaded_fx
  // would be) is that upload's failure, not a verdict on the folder: the user's folder is not
  // taken, and once the cause is gone the resource folder is.
  const fs::path blocked = dir.path / "blocked";
  fs::create_directories(blocked);
  std::ofstream(blocked / "uploaded_fx") << "not a folder";
  EXPECT_THROW(upload_dir(layout_for(blocked, false, user)), std::system_error);
  fs::remove(blocked / "uploaded_fx");
  EXPECT_EQ(upload_dir(layout_for(blocked, false, user)), blocked / "uploaded_fx");
  EXPECT_FALSE(fs::exists(user));

  // Only "permission denied" and "read-only file system" pass the resource folder over (root
  // writes where the bits say no, so the answers are given here).
  const struct {
    std::errc answer;
    bool to_user;
  } answers[] = {
      {std::errc::permission_denied, true},     {std::errc::operation_not_permitted, true},
      {std::errc::read_only_file_system, true}, {std::errc::too_many_files_open, false},
      {std::errc::no_space_on_device, false},   {std::errc::io_error, false}};
  for (const auto& a : answers) {
    const auto probe = [&](const fs::path&) { return std::make_error_code(a.answer); };
    if (a.to_user) {
      EXPECT_EQ(upload_dir(layout, probe), user / "uploaded_fx");
    } else {
      try {
        upload_dir(layout, probe);
        ADD_FAILURE() << "passed over for " << std::make_error_code(a.answer).message();
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(a.answer));
      }
    }
  }

  // No home folder: never a shared temporary folder; a bundle has then no choice at all.
  EXPECT_EQ(layout_for(portable, false, {}).uploads,
            std::vector<fs::path>{portable / "uploaded_fx"});
  EXPECT_THROW(upload_dir(layout_for(dir.path / "X.app" / "Contents" / "MacOS", false, {})),
               std::system_error);

  // A bundle's only choice is taken as it is, without writing anything into the bundle.
  const fs::path macos = dir.path / "Orvane Demo.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  EXPECT_EQ(upload_dir(layout_for(macos, false, user)), user / "uploaded_fx");
  EXPECT_FALSE(fs::exists(user));
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.path / "Orvane Demo.app"), {}), 2);
}

}  // namespace
}  // namespace orvane
