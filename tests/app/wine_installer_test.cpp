// The Windows installer under Wine, the way a user meets it: a silent install puts the programs
// in Program Files, a Start-menu entry and a sign-in entry in place; the installed application
// runs in the tray, serves a chat's build and stores its upload in the user's own folder; a
// second start ends at once; a silent uninstall takes the programs and both entries away and
// leaves the user's upload.
//
// ORVANE_WINDOWS_INSTALLER names the installer that cpack made from the cross build;
// ORVANE_WINE_PREFIX the run's Wine prefix (see wine.h). scripts/test-windows sets both.
#include <gtest/gtest.h>

#include "support/base64_encode.h"
#include "support/desktop.h"
#include "support/harness.h"
#include "support/wine.h"
#include "support/ws_client.h"

namespace orvane::test {

using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;

const std::string RUN_KEY = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
const std::string INSTALLED_APP = R"(C:\Program Files\Orvane Demo\bin\orvane_app_x.exe)";

// The sign-in entry as `reg query` prints it; empty when there is none.
std::string sign_in_entry(WinePrefix& wine) {
  Program reg(tool("wine"), wine.wine({"reg", "query", RUN_KEY, "/v", "Orvane Demo"}));
  const auto status = reg.wait_exit(60s);
  if (status != 0) return {};
  std::string out;
  for (const auto& line : reg.lines()) out += line + "\n";
  return out;
}

TEST(WineInstaller, InstallUseAndUninstall) {
  Desktop desk;
  WinePrefix wine(desk);
  const fs::path dir = wine.drive_c() / "Program Files" / "Orvane Demo";
  const fs::path shortcut = wine.drive_c() / "ProgramData" / "Microsoft" / "Windows" /
                            "Start Menu" / "Programs" / "Orvane Demo.lnk";

  ASSERT_EQ(wine.run({env_dir("ORVANE_WINDOWS_INSTALLER").string(), "/S"}, 180s), 0);
  for (const char* file :
       {"bin/orvane_app_x.exe", "bin/orvane_demo_bridge.exe", "bin/build_hiphop_beat.exe",
        "bin/orvane-logo.png", "bin/sounds/hiphop/Choir_Dm.wav", "desktop_app/session_map.dll",
        "Uninstall.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
  }
  EXPECT_TRUE(fs::is_regular_file(shortcut));
  EXPECT_NE(sign_in_entry(wine).find(INSTALLED_APP), std::string::npos);

  // The installed application, its logo painted green so that its icon can be found.
  solid_png(dir / "bin" / "orvane-logo.png", 0, 200, 0);
  Program app(tool("wine"), wine.wine({INSTALLED_APP}, {{"ORVANE_LANG", "en"}}));
  const Box icon = green_icon(desk, app);
  TempDir record;
  const auto sim = live_sim_on_9001(record.path() / "record");
  ASSERT_TRUE(wait_for_port(9011, 60s));

  std::string sample(3000, '\0');
  for (std::size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<char>(i * 7 % 256);
  {
    ChatClient chat;
    chat.send({{"type", "build"}, {"kind", "hiphop"}});
    const std::vector<Json> got = chat.until_final(60s);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), Json({{"type", "done"}, {"kind", "hiphop"}}));
    chat.send({{"type", "upload_fx"},
               {"name", "Riser 1"},
               {"filename", "up.wav"},
               {"data", base64(sample)}});
    const auto uploaded = chat.next(30s);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(*uploaded, Json({{"type", "uploaded"}, {"ok", true}, {"name", "Riser 1"}}));
  }
  const fs::path stored = wine.user_folder() / "uploaded_fx" / "Riser_1__up.wav";
  EXPECT_TRUE(read_file(stored) == sample) << "stored: " << read_file(stored).size() << " bytes";
  EXPECT_FALSE(fs::exists(dir / "bin" / "uploaded_fx"));

  // A second start ends at once and says so in the log; the first one still serves.
  Program second(tool("wine"), wine.wine({INSTALLED_APP}));
  EXPECT_EQ(second.wait_exit(60s), 0);
  EXPECT_NE(wine.log_file().find("Orvane Demo is already running.\n"), std::string::npos)
      << wine.log_file();
  { ChatClient again; }

  const auto menu = desk.open_menu(icon, CONNECTED);
  ASSERT_TRUE(menu) << "no menu with the connected status";
  desk.pick_quit(*menu);
  EXPECT_EQ(app.wait_exit(30s), 0) << said(app);

  // The uninstaller runs from a copy of itself and returns before it is done.
  ASSERT_EQ(wine.run({R"(C:\Program Files\Orvane Demo\Uninstall.exe)", "/S"}, 120s), 0);
  EXPECT_TRUE(desktop_eventually([&] { return !fs::exists(dir); }, 60s))
      << "left behind: " << (fs::exists(dir / "bin") ? "bin" : "the folder");
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_EQ(sign_in_entry(wine), "");
  EXPECT_TRUE(read_file(stored) == sample) << "the upload did not stay";
}

}  // namespace
}  // namespace orvane::test
