// What both trays show, kept free of any toolkit: the icon's id and first title, the five menu
// entries with the status entry computed from the shared flag, the demo page's address and the
// fallback image. The Qt tray (Linux), the Win32 tray (Windows) and the AppKit tray (macOS) draw
// this model.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::app {

inline constexpr const char* TRAY_ID = "orvane_demo";
inline constexpr const char* TRAY_TITLE = "Orvane Demo";

enum class MenuAction { none, open_site, quit };

struct MenuEntry {
  bool separator = false;
  std::string text;
  bool enabled = false;
  MenuAction action = MenuAction::none;
};

// The menu as it reads now: the status entry (disabled, its text from the shared flag), a
// separator, "Open Orvane Demo", a separator, "Quit Orvane Demo". The trays build it again each
// time the menu opens and replace the status entry's text on every poll.
std::vector<MenuEntry> tray_menu();
inline constexpr std::size_t STATUS_ENTRY = 0;

// "https://" SITE_HOST "/demo".
std::string site_url();

// An image as rows of RGBA bytes, top row first.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The icon when the logo is missing or cannot be read: 64 x 64 of (124, 58, 237, 255).
IconImage fallback_icon();

// The menu bar's glyph on macOS: the logo's ring alone, black, its edges in the alpha channel,
// `size` pixels square. AppKit draws it as a template image, in the menu bar's own colours.
IconImage menu_bar_ring(int size);

// Starts the poller on a thread of its own: each pass stores the probe's result and then calls
// `refresh`, which hands the title and the status entry over to the tray's own thread.
void start_poller(std::function<void()> refresh);

}  // namespace orvane::app
