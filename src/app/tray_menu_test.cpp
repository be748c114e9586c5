#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include "app/status.h"
#include "common/config.h"

namespace orvane::app {
namespace {

TEST(TrayMenu, FiveEntriesWithTheStatusFollowingTheFlag) {
  const std::string connected = std::string("\u2705  Connected \u2014 open ") + SITE_HOST + "/demo";
  for (const bool on : {false, true}) {
    STATE.connected = on;
    const auto menu = tray_menu();
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[STATUS_ENTRY].text, on ? connected : "\u23f3  Waiting for Ableton\u2026");
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_EQ(menu[0].action, MenuAction::none);
    EXPECT_TRUE(menu[1].separator);
    EXPECT_EQ(menu[2].text, "Open Orvane Demo");
    EXPECT_TRUE(menu[2].enabled);
    EXPECT_EQ(menu[2].action, MenuAction::open_site);
    EXPECT_TRUE(menu[3].separator);
    EXPECT_EQ(menu[4].text, "Quit Orvane Demo");
    EXPECT_TRUE(menu[4].enabled);
    EXPECT_EQ(menu[4].action, MenuAction::quit);
  }
  STATE.connected = false;
  EXPECT_EQ(site_url(), std::string("https://") + SITE_HOST + "/demo");
}

}  // namespace
}  // namespace orvane::app
