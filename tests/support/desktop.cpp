/*
 * Brings up a private X server and, if asked, a tray host on it, then looks at the screen and acts
 * on it by running command-line tools. The server has to come up first: the display number it
 * reports becomes display_, and x_env() hands that to the programs started afterwards. What a tool
 * prints, or the raw screenshot it writes, is parsed into a Box or a Geometry, and a tool that
 * fails yields an empty result that callers can poll again through desktop_eventually.
 */
#include "support/desktop.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/config.h"

namespace orvane::test {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

const std::string WAITING = "\u23f3  Waiting for Ableton\u2026";
const std::string CONNECTED = std::string("\u2705  Connected \u2014 open ") + SITE_HOST + "/demo";

fs::path tool(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // The <= also visits an empty last entry, and min turns "no colon left" into the end of the
  // string. With "/a:/b" the entries start at 0 and 3; start then becomes 6, past the size of 5,
  // and the loop ends.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path p = fs::path(path.substr(start, end - start)) / name;
    if (fs::exists(p)) return p;
    start = end + 1;
  }
  throw std::runtime_error(name + " is not installed (scripts/setup --tests installs it)");
}

bool desktop_eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit) {
  return eventually(probe, limit, 200ms);
}

// The corners are inclusive, so a difference of 10 means 11 pixels across. A Box without a match
// fails on its count.
bool shown(const Box& b) { return b.count >= 100 && b.x1 - b.x0 >= 10 && b.y1 - b.y0 >= 10; }

std::string said(Program& program) {
  std::string text;
  for (const std::string& line : program.lines()) text += line + "\n";
  return text;
}

Desktop::Desktop(bool tray_host) {
  fs::create_directories(dir() / "fakebin");
  // The script appends, so a second call adds a line instead of hiding the first.
  write_file(dir() / "fakebin" / "xdg-open",
             "#!/bin/sh\necho \"$@\" >> '" + opened_file().string() + "'\n");
  fs::permissions(dir() / "fakebin" / "xdg-open", fs::perms::owner_all);

  ChildProcess::Options x;
  // With -displayfd 1 the server picks a free display number itself and prints it on standard
  // output, so desktops running side by side do not collide.
  x.args = {"-displayfd",
            "1",
            "-screen",
            "0",
            std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24",
            "-nolisten",
            "tcp"};
  x.stderr_file = dir() / "xvfb.log";
  xvfb_.emplace(tool("Xvfb"), x);
  const auto n = xvfb_->wait_line(
      [](const std::string& l) {
        return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
      },
      20s);
  if (!n) throw std::runtime_error("Xvfb did not start: " + read_file(dir() / "xvfb.log"));
  // Must be set before the x_env() call below, which copies it.
  display_ = ":" + xvfb_->lines()[*n];
  if (!tray_host) return;

  ChildProcess::Options t;
  t.args = {"--edge",       "top",   "--align",  "left", "--widthtype",   "pixel", "--width", "200",
            "--heighttype", "pixel", "--height", "32",   "--SetDockType", "true"};
  t.env = x_env();
  // A tray host that has not shown its panel in time (on a loaded machine, or gone) is
  // started again once; its own output goes into the failure.
  std::string trayer_said;
  for (int attempt = 0; attempt < 2; ++attempt) {
    trayer_.emplace(tool("trayer"), t);
    if (desktop_eventually(
            [&] {
              return run("xwininfo", {"-root", "-tree"}).find("\"panel\"") != std::string::npos;
            },
            20s)) {
      // Drops what a failed first attempt said, since text left here means failure. Each failed
      // attempt adds at least "--", so a silent tray host is reported too.
      trayer_said.clear();
      break;
    }
    // Stopping joins the reader thread, so the lines read next are complete.
    trayer_->stop();
    trayer_said += said(*trayer_) + "--\n";
  }
  if (!trayer_said.empty())
    throw std::runtime_error("the tray host did not appear:\n" + trayer_said);
  std::this_thread::sleep_for(300ms);
}

Env Desktop::app_env() const {
  Env env = x_env();
  const char* path = std::getenv("PATH");
  env.emplace_back("PATH", (dir() / "fakebin").string() + ":" + (path ? path : ""));
  env.emplace_back("XDG_RUNTIME_DIR", dir().string());
  return env;
}

std::string Desktop::run(const std::string& name, std::vector<std::string> args) {
  ChildProcess::Options o;
  o.args = std::move(args);
  o.env = x_env();
  o.stderr_file = dir() / "tool.log";
  Program p(tool(name), o);
  const auto status = p.wait_exit(15s);
  // A time-out gives an empty optional, which also differs from 0; p's destructor then ends the
  // tool.
  if (status != 0) return {};
  std::string out;
  for (const auto& l : p.lines()) out += l + "\n";
  return out;
}

Box Desktop::find_colour(int r, int g, int b) {
  const fs::path shot = dir() / "shot.rgb";
  // Without this, a failed capture would leave the previous picture to be read as the current one.
  fs::remove(shot);
  run("import", {"-window", "root", "-depth", "8", "rgb:" + shot.string()});
  const std::string px = read_file(shot);
  Box box;
  // A whole picture is 640 * 480 * 3 = 921600 bytes; a missing or short file counts as no match.
  if (px.size() != std::size_t(SCREEN_W) * SCREEN_H * 3) return box;
  for (int y = 0; y < SCREEN_H; ++y) {
    for (int x = 0; x < SCREEN_W; ++x) {
      // Rows follow one another at three bytes a pixel: x = 2, y = 1 lies at (640 + 2) * 3 = 1926.
      const auto* p = reinterpret_cast<const unsigned char*>(px.data()) + (y * SCREEN_W + x) * 3;
      if (p[0] != r || p[1] != g || p[2] != b) continue;
      ++box.count;
      // The box starts inside out (x0 = 640, x1 = -1), so the first match sets both corners.
      box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
    }
  }
  return box;
}

std::optional<Geometry> Desktop::window_named(const std::string& name) {
  // The search is a pattern that only narrows the candidates; the exact comparison follows. A name
  // with neither word in it is never found, so a new status text needs its word added here.
  std::istringstream ids(
      run("xdotool", {"search", "--onlyvisible", "--name", "Ableton|Connected"}));
  for (std::string id; ids >> id;) {
    if (run("xdotool", {"getwindowname", id}) != name + "\n") continue;
    Geometry g;
    std::istringstream shell(run("xdotool", {"getwindowgeometry", "--shell", id}));
    for (std::string l; std::getline(shell, l);) {
      const auto eq = l.find('=');
      if (eq == std::string::npos) continue;
      const int v = std::atoi(l.c_str() + eq + 1);
      const std::string k = l.substr(0, eq);
      if (k == "X") g.x = v;
      if (k == "Y") g.y = v;
      if (k == "WIDTH") g.w = v;
      if (k == "HEIGHT") g.h = v;
    }
    return g;
  }
  return std::nullopt;
}

void Desktop::click(int x, int y, int button) {
  run("xdotool",
      {"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

std::optional<Geometry> Desktop::open_menu(const Box& icon, const std::string& name) {
  std::optional<Geometry> menu;
  // Each round clicks once and gives the menu 2 s before clicking again. The 15 s are checked
  // between rounds, so the last round may run past them.
  desktop_eventually(
      [&] {
        click(icon.cx(), icon.cy(), 3);
        return desktop_eventually([&] { return (menu = window_named(name)).has_value(); }, 2s);
      },
      15s);
  return menu;
}

bool Desktop::site_opened(std::chrono::milliseconds limit) {
  const std::string want = std::string("https://") + SITE_HOST + "/demo\n";
  // Compares the whole file, so two openings recorded before a poll do not pass as one.
  return desktop_eventually([&] { return read_file(opened_file()) == want; }, limit);
}

void solid_png(const fs::path& file, int r, int g, int b) {
  const std::string colour =
      "xc:rgb(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ")";
  ChildProcess::Options o;
  // The PNG32 prefix forces 8-bit RGBA; otherwise a single-colour picture could be written with a
  // palette.
  o.args = {"-size", "64x64", colour, "PNG32:" + file.string()};
  Program p(tool("convert"), o);
  if (p.wait_exit(15s) != 0) throw std::runtime_error("convert could not write " + file.string());
}

}  // namespace orvane::test
