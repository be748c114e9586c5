// The real tray under a virtual X server with a system-tray host: the icon as drawn on screen,
// the menu a right click opens, its status entry following the simulator, the open and quit
// entries. Observations are retried, since the X server, the tray host and the application
// start independently.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/config.h"
#include "support/harness.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string WAITING = "\u23f3  Waiting for Ableton\u2026";
const std::string CONNECTED = std::string("\u2705  Connected \u2014 open ") + SITE_HOST + "/demo";
constexpr int SCREEN_W = 640, SCREEN_H = 480;

fs::path tool(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path p = fs::path(path.substr(start, end - start)) / name;
    if (fs::exists(p)) return p;
    start = end + 1;
  }
  throw std::runtime_error(name + " is not installed (scripts/setup --tests installs it)");
}

// Polls `probe` every 200 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(200ms);
  }
}

struct Box {
  long count = 0;
  int x0 = SCREEN_W, y0 = SCREEN_H, x1 = -1, y1 = -1;
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

// A virtual screen with a tray host, and the application copied into a folder of its own so
// that its resource folder (and so its logo) is the test's to shape.
class Desktop {
 public:
  explicit Desktop(const std::function<void(const fs::path& app_dir)>& shape_resources,
                   bool tray_host = true) {
    fs::copy_file(bin_dir() / "orvane_app_x", dir_.path() / "orvane_app_x");
    shape_resources(dir_.path());
    fs::create_directories(dir_.path() / "fakebin");
    write_file(dir_.path() / "fakebin" / "xdg-open",
               "#!/bin/sh\necho \"$@\" >> '" + opened_file().string() + "'\n");
    fs::permissions(dir_.path() / "fakebin" / "xdg-open", fs::perms::owner_all);

    ChildProcess::Options x;
    x.args = {"-displayfd",
              "1",
              "-screen",
              "0",
              std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24",
              "-nolisten",
              "tcp"};
    x.stderr_file = dir_.path() / "xvfb.log";
    xvfb_.emplace(tool("Xvfb"), x);
    const auto n = xvfb_->wait_line(
        [](const std::string& l) {
          return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
        },
        20s);
    if (!n) throw std::runtime_error("Xvfb did not start: " + read_file(dir_.path() / "xvfb.log"));
    display_ = ":" + xvfb_->lines()[*n];
    if (!tray_host) return;

    ChildProcess::Options t;
    t.args = {"--edge",   "top",     "--align",       "left",         "--widthtype",
              "pixel",    "--width", "200",           "--heighttype", "pixel",
              "--height", "32",      "--SetDockType", "true"};
    t.env = x_env();
    // A tray host that has not shown its panel in time (on a loaded machine, or gone) is
    // started again once; its own output goes into the failure.
    std::string said;
    for (int attempt = 0; attempt < 2; ++attempt) {
      trayer_.emplace(tool("trayer"), t);
      if (eventually(
              [&] {
                return run("xwininfo", {"-root", "-tree"}).find("\"panel\"") != std::string::npos;
              },
              20s)) {
        said.clear();
        break;
      }
      trayer_->stop();
      for (const std::string& line : trayer_->lines()) said += line + "\n";
      said += "--\n";
    }
    if (!said.empty()) throw std::runtime_error("the tray host did not appear:\n" + said);
    std::this_thread::sleep_for(300ms);
  }

  // Starts the application and waits for its icon, drawn in the given colour, to show. A start
  // that found no tray yet (it then runs headless and prints its status) is tried again.
  Box start_app(int r, int g, int b);

  // Starts the application once, as it is.
  Program& start_app_once() {
    ChildProcess::Options a;
    a.env = x_env();
    app_.emplace(dir_.path() / "orvane_app_x", a);
    return *app_;
  }

  Program& app() { return *app_; }
  fs::path opened_file() const { return dir_.path() / "opened"; }

  // The tool's standard output; empty when it fails or takes longer than 15 s.
  std::string run(const std::string& name, std::vector<std::string> args) {
    ChildProcess::Options o;
    o.args = std::move(args);
    o.env = x_env();
    o.stderr_file = dir_.path() / "tool.log";
    Program p(tool(name), o);
    const auto status = p.wait_exit(15s);
    if (status != 0) return {};
    std::string out;
    for (const auto& l : p.lines()) out += l + "\n";
    return out;
  }

  // Pixels of exactly this colour on screen, with their bounding box.
  Box find_colour(int r, int g, int b) {
    const fs::path shot = dir_.path() / "shot.rgb";
    fs::remove(shot);
    run("import", {"-window", "root", "-depth", "8", "rgb:" + shot.string()});
    const std::string px = read_file(shot);
    Box box;
    if (px.size() != std::size_t(SCREEN_W) * SCREEN_H * 3) return box;
    for (int y = 0; y < SCREEN_H; ++y) {
      for (int x = 0; x < SCREEN_W; ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(px.data()) + (y * SCREEN_W + x) * 3;
        if (p[0] != r || p[1] != g || p[2] != b) continue;
        ++box.count;
        box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
      }
    }
    return box;
  }

  // The visible window whose name is exactly `name`: the open menu carries its status entry's
  // text as its name.
  std::optional<Geometry> window_named(const std::string& name) {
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

  void click(int x, int y, int button) {
    run("xdotool",
        {"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
  }

  // Right-clicks the icon until the menu shows with the status `name`; the menu's geometry.
  std::optional<Geometry> open_menu(const Box& icon, const std::string& name) {
    std::optional<Geometry> menu;
    eventually(
        [&] {
          click(icon.cx(), icon.cy(), 3);
          return eventually([&] { return (menu = window_named(name)).has_value(); }, 2s);
        },
        15s);
    return menu;
  }

 private:
  // The application's data folder (with its one-instance lock) is the test's own too.
  Env x_env() const {
    return {{"DISPLAY", display_},
            {"WAYLAND_DISPLAY", ""},
            {"XDG_DATA_HOME", (dir_.path() / "data").string()}};
  }

  TempDir dir_;
  std::string display_;
  std::optional<Program> xvfb_;
  std::optional<Program> trayer_;
  std::optional<Program> app_;
};

void solid_logo(const fs::path& dir) {
  ASSERT_TRUE(fs::exists(tool("convert")));
  Program p(tool("convert"),
            ChildProcess::Options{{"-size", "64x64", "xc:rgb(0,200,0)",
                                   "PNG32:" + (dir / "orvane-logo.png").string()}});
  ASSERT_EQ(p.wait_exit(15s), 0);
}

// An icon big enough to be seen: the tray host scales it to its own size.
bool shown(const Box& b) { return b.count >= 100 && b.x1 - b.x0 >= 10 && b.y1 - b.y0 >= 10; }

Box Desktop::start_app(int r, int g, int b) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ChildProcess::Options a;
    a.env = x_env();
    const char* path = std::getenv("PATH");
    a.env.emplace_back("PATH", (dir_.path() / "fakebin").string() + ":" + (path ? path : ""));
    a.env.emplace_back("XDG_RUNTIME_DIR", dir_.path().string());
    app_.emplace(dir_.path() / "orvane_app_x", a);
    Box icon;
    bool headless = false;
    eventually(
        [&] {
          headless = app_->wait_for(WAITING, 0ms);
          return headless || shown(icon = find_colour(r, g, b));
        },
        30s);
    if (shown(icon)) return icon;
    if (!headless) {
      app_->stop();
      std::string said;
      for (const std::string& line : app_->lines()) said += line + "\n";
      throw std::runtime_error("the icon never showed in the tray; the application said:\n" + said);
    }
    app_.reset();
    std::this_thread::sleep_for(1s);
  }
  throw std::runtime_error("the application found no system tray");
}

TEST(Tray, IconMenuStatusOpenAndQuit) {
  Desktop desk(solid_logo);
  const Box icon = desk.start_app(0, 200, 0);

  auto menu = desk.open_menu(icon, WAITING);
  ASSERT_TRUE(menu) << "no menu with the waiting status";
  // Entries: status, separator, open, separator, quit.
  desk.click(menu->x + menu->w / 2, menu->y + menu->h / 2, 1);
  EXPECT_TRUE(eventually(
      [&] {
        return read_file(desk.opened_file()) == std::string("https://") + SITE_HOST + "/demo\n";
      },
      10s));

  menu = desk.open_menu(icon, WAITING);
  ASSERT_TRUE(menu);
  // A poll passes every 3 s plus at most a 1 s probe; the rest is slack for a busy machine.
  const auto one_poll = 3s + 1s + 6s;
  {
    ChildProcess::Options none;
    Program sim(bin_dir() / "orvane_live_sim", none);
    ASSERT_TRUE(sim.wait_for("listening on 127.0.0.1:9001"));
    EXPECT_TRUE(eventually([&] { return desk.window_named(CONNECTED).has_value(); }, one_poll))
        << "the open menu never turned connected";
  }
  EXPECT_TRUE(eventually([&] { return desk.window_named(WAITING).has_value(); }, one_poll))
      << "the open menu never went back to waiting";

  menu = desk.window_named(WAITING);
  ASSERT_TRUE(menu);
  desk.click(menu->x + menu->w / 2, menu->y + menu->h - 12, 1);
  EXPECT_EQ(desk.app().wait_exit(10s), 0);
}

TEST(Tray, IconFallsBackToThePurpleSquare) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"logo missing", [](const fs::path&) {}},
      {"logo damaged",
       [](const fs::path& dir) { write_file(dir / "orvane-logo.png", "\x89PNG\r\n\x1a\nbroken"); }},
  };
  for (const auto& [why, shape] : cases) {
    Desktop desk(shape);
    const Box square = desk.start_app(124, 58, 237);
    EXPECT_EQ(square.x1 - square.x0, square.y1 - square.y0) << why;
    // Every pixel inside the square is the colour: nothing else is drawn in it.
    EXPECT_EQ(square.count, long(square.x1 - square.x0 + 1) * (square.y1 - square.y0 + 1)) << why;
  }
}

// What a program printed, for a failure's message.
std::string said(Program& program) {
  std::string text;
  for (const std::string& line : program.lines()) text += line + "\n";
  return text;
}

TEST(Tray, WithoutATrayHostTheAppRunsHeadless) {
  Desktop desk([](const fs::path&) {}, /*tray_host=*/false);
  Program& app = desk.start_app_once();
  EXPECT_TRUE(app.wait_for(WAITING, 15s)) << said(app);
  EXPECT_TRUE(wait_for_port(9011));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(10s), 0);
}

}  // namespace
}  // namespace orvane::test
