#include "app/tray_menu.h"

#include "app/shell.h"
#include "app/status.h"
#include "common/config.h"

namespace orvane::app {

std::vector<MenuEntry> tray_menu() {
  return {
      {false, status_text(), false, MenuAction::none},          {true, "", false, MenuAction::none},
      {false, "Open Orvane Demo", true, MenuAction::open_site}, {true, "", false, MenuAction::none},
      {false, "Quit Orvane Demo", true, MenuAction::quit},
  };
}

std::string site_url() { return std::string("https://") + SITE_HOST + "/demo"; }

IconImage fallback_icon() {
  IconImage image{64, 64, {}};
  image.rgba.reserve(64 * 64 * 4);
  for (int i = 0; i < 64 * 64; ++i) image.rgba.insert(image.rgba.end(), {124, 58, 237, 255});
  return image;
}

void start_poller(std::function<void()> refresh) {
  start_background([refresh = std::move(refresh)] { poll_loop(refresh); });
}

}  // namespace orvane::app
