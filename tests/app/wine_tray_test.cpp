// The Windows application under Wine, the way a user meets it: its icon in the tray, the menu a
// right click opens with the status following the simulator, Open handing the demo page to the
// browser, a chat building the hip-hop beat in the program's own process, the log file in the
// user's folder, and Quit ending the program with 0. Wine docks a program's tray icons into the
// X tray host, and its programs reach the Linux simulator over the same loopback.
//
// ORVANE_WINDOWS_BIN_DIR names the cross build's programs; ORVANE_WINE_PREFIX a Wine prefix made
// once per run, copied here so that this test's Wine server starts inside its own network
// namespace (Wine makes a program's sockets in that server). scripts/test-windows sets both.
#include <gtest/gtest.h>

#include <thread>

#include "common/config.h"
#include "support/desktop.h"
#include "support/harness.h"
#include "support/wine.h"
#include "support/ws_client.h"

namespace orvane::test {

using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;

// orvane_app_x.exe with the shipped sounds and a green logo in a folder of its own, run by Wine
// in a prefix of its own.
class WineApp {
 public:
  explicit WineApp(Desktop& desk) : desk_(desk), prefix_(desk) {
    const fs::path bin = env_dir("ORVANE_WINDOWS_BIN_DIR");
    fs::create_directories(app_dir());
    fs::copy_file(bin / "orvane_app_x.exe", app_dir() / "orvane_app_x.exe");
    fs::copy(bin / "sounds", app_dir() / "sounds", fs::copy_options::recursive);
    solid_png(app_dir() / "orvane-logo.png", 0, 200, 0);
  }

  Program& start(const Env& extra = {}) {
    app_.emplace(tool("wine"), prefix_.wine({(app_dir() / "orvane_app_x.exe").string()}, extra));
    return *app_;
  }

  // Waits for the icon, drawn in green, to show in the tray.
  Box icon() { return green_icon(desk_, *app_); }

  std::string log_file() const { return prefix_.log_file(); }

 private:
  fs::path app_dir() const { return desk_.dir() / "app"; }

  Desktop& desk_;
  WinePrefix prefix_;
  std::optional<Program> app_;
};

TEST(WineTray, IconMenuStatusOpenBuildLogAndQuit) {
  Desktop desk;
  WineApp wine(desk);
  Program& app = wine.start({{"ORVANE_LANG", "en"}});
  const Box icon = wine.icon();

  auto menu = desk.open_menu(icon, WAITING);
  ASSERT_TRUE(menu) << "no menu with the waiting status";
  desk.pick_open(*menu);
  EXPECT_TRUE(desk.site_opened(30s))
      << "the browser stand-in was given: " << read_file(desk.opened_file());

  // The open menu turns connected once the simulator listens: one poll is 3 s plus at most a
  // 1 s probe; the rest is slack for a busy machine.
  menu = desk.open_menu(icon, WAITING);
  ASSERT_TRUE(menu);
  TempDir record;
  const auto sim = live_sim_on_9001(record.path() / "record");
  EXPECT_TRUE(
      desktop_eventually([&] { return desk.window_named(CONNECTED).has_value(); }, 3s + 1s + 10s))
      << "the open menu never turned connected";

  // A chat builds the beat in the program's own process while the menu stays open.
  ASSERT_TRUE(wait_for_port(9011, 30s));
  {
    ChatClient chat;
    chat.send({{"type", "build"}, {"kind", "hiphop"}});
    const std::vector<Json> got = chat.until_final(60s);
    ASSERT_GT(got.size(), 5u);
    EXPECT_EQ(got.front(), Json({{"type", "progress"}, {"line", "  + Drums  (808 Core Kit.adg)"}}));
    for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i]["type"], "progress") << i;
    EXPECT_EQ(got.back(), Json({{"type", "done"}, {"kind", "hiphop"}}));
  }
  EXPECT_NE(read_file(record.path() / "record").find(R"({"action": "get_session_info")"),
            std::string::npos);

  // The program's log lines are in the user's log file.
  EXPECT_TRUE(desktop_eventually(
      [&] { return wine.log_file().find("  client closed: 127.0.0.1:") != std::string::npos; },
      10s));
  const std::string log = wine.log_file();
  EXPECT_EQ(log.rfind("Orvane Demo bridge \u2014 ws://127.0.0.1:9011\n", 0), 0u) << log;
  EXPECT_NE(log.find("  client connected: 127.0.0.1:"), std::string::npos) << log;

  menu = desk.window_named(CONNECTED);
  ASSERT_TRUE(menu);
  desk.pick_quit(*menu);
  EXPECT_EQ(app.wait_exit(30s), 0) << said(app);
}

TEST(WineTray, ABusyChatPortGoesToTheLogAndTheTrayRunsOn) {
  Desktop desk;
  WineApp wine(desk);
  Listener taken(9011);
  Program& app = wine.start();
  const Box icon = wine.icon();
  EXPECT_TRUE(desktop_eventually([&] { return !wine.log_file().empty(); }, 30s));
  const std::string log = wine.log_file();
  EXPECT_EQ(log.rfind("bridge error: ", 0), 0u) << log;
  EXPECT_GT(log.size(), std::string("bridge error: \n").size()) << log;
  EXPECT_EQ(log.back(), '\n') << log;

  const auto menu = desk.open_menu(icon, WAITING);
  ASSERT_TRUE(menu) << "no menu with the waiting status";
  desk.pick_quit(*menu);
  EXPECT_EQ(app.wait_exit(30s), 0) << said(app);
}

}  // namespace
}  // namespace orvane::test
