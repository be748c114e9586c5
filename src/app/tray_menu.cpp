/*
 * Builds the trays' shared content as plain data. Entries and pixels are computed afresh on each
 * call, so a caller must ask again to see a changed status.
 */
#include "app/tray_menu.h"

#include <cmath>

#include "app/lifecycle.h"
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

IconImage menu_bar_ring(int size) {
  // The logo's ring (radii 0.31 and 0.19 of its disc), grown to fill the glyph. Each pixel's
  // cover is averaged over 4 x 4 sub-samples, so the edges are smooth.
  IconImage image{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4, 0)};
  // For size 36, c is 18, outer 16.2 and inner about 9.93.
  const double c = size / 2.0, outer = size * 0.45, inner = outer * 0.19 / 0.31;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int cover = 0;
      for (int s = 0; s < 16; ++s) {
        // s % 4 is the sub-column and s / 4 the sub-row: s = 5 samples at offset (0.375, 0.375).
        const double r = std::hypot(x + (s % 4 + 0.5) / 4 - c, y + (s / 4 + 0.5) / 4 - c);
        cover += r >= inner && r <= outer;
      }
      // Adding 8 rounds to nearest: 8 of 16 samples give 128, all 16 give 255.
      image.rgba[(std::size_t(y) * size + x) * 4 + 3] = std::uint8_t((cover * 255 + 8) / 16);
    }
  }
  return image;
}

void start_poller(std::function<void()> refresh) {
  // The closure owns the callback, because poll_loop takes only a reference and never returns.
  start_background([refresh = std::move(refresh)] { poll_loop(refresh); });
}

}  // namespace orvane::app
