// The Windows tray's parts that need no shell: the image through WIC and the popup's entries.
#include "app/tray_win32.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include "app/status.h"
#include "common/config.h"
#include "common/win32_text.h"
#include "support/harness.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

// Keeps COM initialised on the test's thread, as load_icon_image needs. Declared first in the
// test, it is destroyed last, after the loader has released its WIC objects.
struct ComThread {
  ComThread() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComThread() { CoUninitialize(); }
};

// Rows are packed from the top at four bytes a pixel: in a 64-wide image, (9, 54) starts at byte
// (54 * 64 + 9) * 4 = 13860.
std::array<int, 4> pixel(const IconImage& image, int x, int y) {
  const auto* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void expect_purple_square(const IconImage& image, const char* why) {
  ASSERT_EQ(image.width, 64) << why;
  ASSERT_EQ(image.height, 64) << why;
  ASSERT_EQ(image.rgba.size(), 64u * 64 * 4) << why;
  // Eight points on the diagonal from the bottom-left corner (0, 63) to the top-right one (63, 0).
  for (int i = 0; i < 64; i += 9) {
    EXPECT_EQ(pixel(image, i, 63 - i), (std::array<int, 4>{124, 58, 237, 255})) << why;
  }
}

TEST(Win32TrayIcon, TheShippedLogoElseThePurpleSquare) {
  ComThread com;
  const IconImage logo = load_icon_image(test::bin_dir());
  ASSERT_GT(logo.width, 0);
  ASSERT_EQ(logo.width, logo.height);
  const int n = logo.width;
  // The logo is a purple disc with a white ring on a transparent ground.
  EXPECT_EQ(pixel(logo, 0, 0)[3], 0);
  // Offsets scale with the logo: at n = 256 this reads x = 128 + 102 = 230, and the next line x =
  // 192. Red and blue differ here, so a lost BGRA to RGBA swap in decode_png would fail.
  EXPECT_EQ(pixel(logo, n / 2 + n * 40 / 100, n / 2), (std::array<int, 4>{0x7A, 0x3C, 0xE6, 255}));
  EXPECT_EQ(pixel(logo, n / 2 + n * 25 / 100, n / 2), (std::array<int, 4>{255, 255, 255, 255}));

  test::TempDir dir;
  const fs::path file = dir.path() / "orvane-logo.png";
  expect_purple_square(load_icon_image(dir.path()), "missing");
  test::write_file(file, "\x89PNG\r\n\x1a\n damaged");
  expect_purple_square(load_icon_image(dir.path()), "damaged");
  fs::remove(file);
  fs::create_directory(file);
  expect_purple_square(load_icon_image(dir.path()), "a folder");
}

TEST(Win32TrayMenu, ThePopupHoldsTheModelsEntries) {
  // The flag matters just while tray_menu() makes the status text; it is reset at once so that
  // later tests don't see a connected state.
  STATE.connected = true;
  HMENU menu = build_popup(tray_menu());
  STATE.connected = false;
  ASSERT_EQ(GetMenuItemCount(menu), 5);
  const struct {
    UINT id;
    std::wstring text;  // empty for a separator
    bool greyed;
  } want[] = {
      {ID_STATUS, win32::widen(std::string("\u2705  Connected \u2014 open ") + SITE_HOST + "/demo"),
       true},
      {0, L"", false},
      {ID_OPEN, L"Open Orvane Demo", false},
      {0, L"", false},
      {ID_QUIT, L"Quit Orvane Demo", false},
  };
  for (int i = 0; i < 5; ++i) {
    wchar_t text[128] = {};
    // Built anew for each entry because GetMenuItemInfoW overwrites cch with the length of the
    // text it found.
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 127;
    // TRUE looks entries up by position, since both separators have id 0.
    ASSERT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &info)) << i;
    if (want[i].text.empty()) {
      EXPECT_TRUE(info.fType & MFT_SEPARATOR) << i;
      continue;
    }
    EXPECT_EQ(info.wID, want[i].id) << i;
    EXPECT_EQ(std::wstring(text), want[i].text) << i;
    EXPECT_EQ((info.fState & MFS_GRAYED) != 0, want[i].greyed) << i;
  }
  DestroyMenu(menu);
}

}  // namespace
}  // namespace orvane::app
