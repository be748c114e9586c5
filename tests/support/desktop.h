// A virtual desktop for the tray tests: an X server with a system-tray host, a stand-in for the
// browser opener that records the addresses it is given, and the means to look at the screen
// and click on it. Observations are retried, since the X server, the tray host and the
// application start independently.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace orvane::test {

using Env = std::vector<std::pair<std::string, std::string>>;

inline constexpr int SCREEN_W = 640, SCREEN_H = 480;

// The menu's status entry, which the open menu also carries as its window's name.
extern const std::string WAITING;
extern const std::string CONNECTED;

// The program `name` on PATH; throws when it is not installed.
std::filesystem::path tool(const std::string& name);

// Polls `probe` every 200 ms (the desktop's probes start programs) until it holds or `limit`
// has passed.
bool desktop_eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit);

struct Box {
  long count = 0;
  int x0 = SCREEN_W, y0 = SCREEN_H, x1 = -1, y1 = -1;
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};

// An icon big enough to be seen: the tray host scales it to its own size.
bool shown(const Box& b);

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

// What a program printed, for a failure's message.
std::string said(Program& program);

class Desktop {
 public:
  explicit Desktop(bool tray_host = true);

  // The test's own folder, removed at the end.
  const std::filesystem::path& dir() const { return dir_.path(); }
  // DISPLAY for the X server; the application's data folder (with its one-instance lock) is the
  // test's own too.
  Env x_env() const {
    return {{"DISPLAY", display_},
            {"WAYLAND_DISPLAY", ""},
            {"XDG_DATA_HOME", (dir() / "data").string()}};
  }
  // x_env with the browser stand-in first on PATH.
  Env app_env() const;
  // The addresses the browser stand-in was given, one a line.
  std::filesystem::path opened_file() const { return dir() / "opened"; }

  // The tool's standard output; empty when it fails or takes longer than 15 s.
  std::string run(const std::string& name, std::vector<std::string> args);
  // Pixels of exactly this colour on screen, with their bounding box.
  Box find_colour(int r, int g, int b);
  // The visible window whose name is exactly `name`: the open menu carries its status entry's
  // text as its name.
  std::optional<Geometry> window_named(const std::string& name);
  void click(int x, int y, int button);
  // Right-clicks the icon until the menu shows with the status `name`; the menu's geometry.
  std::optional<Geometry> open_menu(const Box& icon, const std::string& name);
  // Clicks an entry of the open menu: status, separator, open, separator, quit.
  void pick_open(const Geometry& menu) { click(menu.x + menu.w / 2, menu.y + menu.h / 2, 1); }
  void pick_quit(const Geometry& menu) { click(menu.x + menu.w / 2, menu.y + menu.h - 12, 1); }
  // True once the browser stand-in has been given the demo page, once, within `limit`.
  bool site_opened(std::chrono::milliseconds limit);

 private:
  TempDir dir_;
  std::string display_;
  std::optional<Program> xvfb_;
  std::optional<Program> trayer_;
};

// A 64 x 64 PNG of one colour at `file`.
void solid_png(const std::filesystem::path& file, int r, int g, int b);

}  // namespace orvane::test
