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

// The menu bar's ring at 36 pixels (18 points on a Retina display): black everywhere, opaque
// on the ring (radius 10 to 16 pixels from the centre), clear in the hole and the corners.
TEST(TrayMenu, MenuBarRingIsAMonochromeRing) {
  const IconImage ring = menu_bar_ring(36);
  ASSERT_EQ(ring.width, 36);
  ASSERT_EQ(ring.height, 36);
  ASSERT_EQ(ring.rgba.size(), 36u * 36 * 4);
  const auto alpha = [&](int x, int y) { return int(ring.rgba[(y * 36 + x) * 4 + 3]); };
  for (std::size_t i = 0; i < ring.rgba.size(); i += 4) {
    ASSERT_EQ(ring.rgba[i] | ring.rgba[i + 1] | ring.rgba[i + 2], 0) << "pixel " << i / 4;
  }
  for (const auto& [x, y] : {std::pair{17, 17}, {18, 18}, {0, 0}, {35, 35}, {0, 18}}) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{31, 17}, {4, 18}, {18, 4}, {17, 31}}) {
    EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
  }
  // Smooth edges: some pixels only partly covered.
  int partial = 0;
  for (std::size_t i = 3; i < ring.rgba.size(); i += 4)
    partial += ring.rgba[i] > 0 && ring.rgba[i] < 255;
  EXPECT_GT(partial, 20);
}

}  // namespace
}  // namespace orvane::app
