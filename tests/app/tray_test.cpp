// The real tray under a virtual X server with a system-tray host: the icon as drawn on screen,
// the menu a right click opens, its status entry following the simulator, the open and quit
// entries.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "common/config.h"
#include "support/desktop.h"
#include "support/harness.h"

namespace orvane::test {

using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;

// The application copied into a folder of its own, so that its resource folder (and so its
// logo) is the test's to shape.
class LinuxApp {
 public:
  LinuxApp(Desktop& desk, const std::function<void(const fs::path& app_dir)>& shape_resources)
      : desk_(desk) {
    fs::create_directories(desk.dir() / "app");
    fs::copy_file(bin_dir() / "orvane_app_x", desk.dir() / "app" / "orvane_app_x");
    shape_resources(desk.dir() / "app");
  }

  // Starts the application and waits for its icon, drawn in the given colour, to show. A start
  // that found no tray yet (it then runs headless and prints its status) is tried again.
  Box start(int r, int g, int b);

  // Starts the application once, as it is.
  Program& start_once() {
    ChildProcess::Options a;
    a.env = desk_.x_env();
    app_.emplace(desk_.dir() / "app" / "orvane_app_x", a);
    return *app_;
  }

  Program& program() { return *app_; }

 private:
  Desktop& desk_;
  std::optional<Program> app_;
};

void solid_logo(const fs::path& dir) { solid_png(dir / "orvane-logo.png", 0, 200, 0); }

Box LinuxApp::start(int r, int g, int b) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ChildProcess::Options a;
    a.env = desk_.app_env();
    app_.emplace(desk_.dir() / "app" / "orvane_app_x", a);
    Box icon;
    bool headless = false;
    desktop_eventually(
        [&] {
          headless = app_->wait_for(WAITING, 0ms);
          return headless || shown(icon = desk_.find_colour(r, g, b));
        },
        30s);
    if (shown(icon)) return icon;
    if (!headless) {
      app_->stop();
      throw std::runtime_error("the icon never showed in the tray; the application said:\n" +
                               said(*app_));
    }
    app_.reset();
    std::this_thread::sleep_for(1s);
  }
  throw std::runtime_error("the application found no system tray");
}

TEST(Tray, IconMenuStatusOpenAndQuit) {
  Desktop desk;
  LinuxApp app(desk, solid_logo);
  const Box icon = app.start(0, 200, 0);

  auto menu = desk.open_menu(icon, WAITING);
  ASSERT_TRUE(menu) << "no menu with the waiting status";
  desk.pick_open(*menu);
  EXPECT_TRUE(desk.site_opened(10s));

  menu = desk.open_menu(icon, WAITING);
  ASSERT_TRUE(menu);
  // A poll passes every 3 s plus at most a 1 s probe; the rest is slack for a busy machine.
  const auto one_poll = 3s + 1s + 6s;
  {
    ChildProcess::Options none;
    Program sim(bin_dir() / "orvane_live_sim", none);
    ASSERT_TRUE(sim.wait_for("listening on 127.0.0.1:9001"));
    EXPECT_TRUE(
        desktop_eventually([&] { return desk.window_named(CONNECTED).has_value(); }, one_poll))
        << "the open menu never turned connected";
  }
  EXPECT_TRUE(desktop_eventually([&] { return desk.window_named(WAITING).has_value(); }, one_poll))
      << "the open menu never went back to waiting";

  menu = desk.window_named(WAITING);
  ASSERT_TRUE(menu);
  desk.pick_quit(*menu);
  EXPECT_EQ(app.program().wait_exit(10s), 0);
}

TEST(Tray, IconFallsBackToThePurpleSquare) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"logo missing", [](const fs::path&) {}},
      {"logo damaged",
       [](const fs::path& dir) { write_file(dir / "orvane-logo.png", "\x89PNG\r\n\x1a\nbroken"); }},
  };
  for (const auto& [why, shape] : cases) {
    Desktop desk;
    LinuxApp app(desk, shape);
    const Box square = app.start(124, 58, 237);
    EXPECT_EQ(square.x1 - square.x0, square.y1 - square.y0) << why;
    // Every pixel inside the square is the colour: nothing else is drawn in it.
    EXPECT_EQ(square.count, long(square.x1 - square.x0 + 1) * (square.y1 - square.y0 + 1)) << why;
  }
}

TEST(Tray, WithoutATrayHostTheAppRunsHeadless) {
  Desktop desk(/*tray_host=*/false);
  LinuxApp linux_app(desk, [](const fs::path&) {});
  Program& app = linux_app.start_once();
  EXPECT_TRUE(app.wait_for(WAITING, 15s)) << said(app);
  EXPECT_TRUE(wait_for_port(9011));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(10s), 0);
}

}  // namespace
}  // namespace orvane::test
