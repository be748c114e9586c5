// The Windows installer under Wine, the way a user meets it: a silent install puts the programs
// in Program Files, a Start-menu entry, a sign-in entry, the "orvane-demo:" link scheme and the
// "Installed apps" entry in place; a link, opened through the shell, starts the installed
// application, which runs in the tray, serves a chat's build and stores its upload in the user's
// own folder; a second start, plain or by link, ends at once; a silent uninstall takes the
// programs, both entries and the scheme away and leaves the user's upload.
//
// ORVANE_WINDOWS_INSTALLER names the installer that cpack made from the cross build;
// ORVANE_WINE_PREFIX the run's Wine prefix (see wine.h). scripts/test-windows sets both.
#include <gtest/gtest.h>

#include <map>

#include "common/config.h"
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
const std::string SCHEME_KEY = R"(HKLM\Software\Classes\orvane-demo)";
const std::string UNINSTALL_KEY =
    R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvane Demo)";
const std::string INSTALLED_APP = R"(C:\Program Files\Orvane Demo\bin\orvane_app_x.exe)";

// `reg query` with `args`: the lines it prints; empty when the key or value is not there.
std::vector<std::string> reg_query(WinePrefix& wine, std::vector<std::string> args) {
  args.insert(args.begin(), {"reg", "query"});
  Program reg(tool("wine"), wine.wine(args));
  if (reg.wait_exit(60s) != 0) return {};
  return reg.lines();
}

std::string sign_in_entry(WinePrefix& wine) {
  std::string out;
  for (const auto& line : reg_query(wine, {RUN_KEY, "/v", "Orvane Demo"})) out += line + "\n";
  return out;
}

// The values of a key and its subkeys, by "subkey\\name" ("" for the key's own), each as
// "TYPE value", from what `reg query /s` prints: a line with each key's full name, then a line
// "    name    TYPE    value" for each of its values.
std::map<std::string, std::string> reg_values(WinePrefix& wine, const std::string& key) {
  std::map<std::string, std::string> out;
  std::string root, sub;
  for (std::string line : reg_query(wine, {key, "/s"})) {
    while (!line.empty() && line.back() == '\r') line.pop_back();  // Wine's console ends lines so
    if (line.rfind("HKEY_", 0) == 0) {
      if (root.empty()) root = line;
      sub = line.size() > root.size() ? line.substr(root.size() + 1) + "\\" : "";
      continue;
    }
    const auto type = line.find("    ", 4);
    if (line.rfind("    ", 0) != 0 || type == std::string::npos) continue;
    const auto value = line.find("    ", type + 4);
    const std::string name = sub + line.substr(4, type - 4);
    std::string v = value == std::string::npos
                        ? line.substr(type + 4)
                        : line.substr(type + 4, value - type - 4) + " " + line.substr(value + 4);
    while (!v.empty() && v.back() == ' ') v.pop_back();  // an empty value
    out[name] = v;
  }
  return out;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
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
  const auto scheme = reg_values(wine, SCHEME_KEY);
  const std::map<std::string, std::string> want_scheme = {
      {"(Default)", "REG_SZ URL:Orvane Demo"},
      {"URL Protocol", "REG_SZ"},
      {R"(DefaultIcon\(Default))", "REG_SZ \"" + INSTALLED_APP + "\",0"},
      {R"(shell\open\command\(Default))", "REG_SZ \"" + INSTALLED_APP + "\" \"%1\""},
  };
  EXPECT_EQ(scheme, want_scheme);
  auto uninstall = reg_values(wine, UNINSTALL_KEY);
  // Its size in KiB: the programs and the sounds come to a few MiB.
  const std::string size = uninstall["EstimatedSize"];
  ASSERT_EQ(size.rfind("REG_DWORD 0x", 0), 0u) << size;
  EXPECT_GT(std::stoul(size.substr(10), nullptr, 16), 1000u) << size;
  for (const auto& [name, value] : std::map<std::string, std::string>{
           {"DisplayName", "REG_SZ Orvane Demo"},
           {"DisplayVersion", std::string("REG_SZ ") + ORVANE_VERSION},
           {"Publisher", "REG_SZ Orvane"},
           {"DisplayIcon", "REG_SZ \"" + INSTALLED_APP + "\",0"},
           {"URLInfoAbout", std::string("REG_SZ https://") + SITE_HOST + "/demo"},
           {"NoModify", "REG_DWORD 0x1"},
           {"NoRepair", "REG_DWORD 0x1"},
       }) {
    EXPECT_EQ(uninstall[name], value) << name;
  }

  // The installed application, started by a link through the shell as a browser hands it on;
  // its logo painted green so that its icon can be found. "start /wait" lasts as long as it.
  solid_png(dir / "bin" / "orvane-logo.png", 0, 200, 0);
  Program app(tool("wine"),
              wine.wine({"start", "/wait", "orvane-demo://start"}, {{"ORVANE_LANG", "en"}}));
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
  const fs::path stored = wine.user_folder() / "uploaded_fx" / "Riser_1+67585de99dcb75f4__up.wav";
  EXPECT_TRUE(read_file(stored) == sample) << "stored: " << read_file(stored).size() << " bytes";
  EXPECT_FALSE(fs::exists(dir / "bin" / "uploaded_fx"));

  const std::string log = wine.log_file();
  EXPECT_NE(log.find("Orvane Demo bridge \u2014 ws://127.0.0.1:9011\n"), std::string::npos) << log;
  EXPECT_EQ(count(log, "Started by the page's link.\n"), 1u) << log;

  // A second start, plain or by link, ends at once and says so in the log; the first one still
  // serves.
  Program second(tool("wine"), wine.wine({INSTALLED_APP}));
  EXPECT_EQ(second.wait_exit(60s), 0);
  Program by_link(tool("wine"), wine.wine({"start", "/wait", R"(orvane-demo://start/"..\x" /S)"}));
  EXPECT_EQ(by_link.wait_exit(60s), 0);
  EXPECT_EQ(count(wine.log_file(), "Orvane Demo is already running.\n"), 2u) << wine.log_file();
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
  EXPECT_EQ(reg_query(wine, {SCHEME_KEY}), std::vector<std::string>{});
  EXPECT_EQ(reg_query(wine, {UNINSTALL_KEY}), std::vector<std::string>{});
  EXPECT_TRUE(read_file(stored) == sample) << "the upload did not stay";
}

}  // namespace
}  // namespace orvane::test
