// The macOS tray's code on GNUstep: the menu and its titles, the address handed to the workspace,
// the images (the colour logo, and the ring as a template for the menu bar), the application's
// delegate (the link's handler installed as launching finishes, the activity that keeps App Nap
// away, termination at logout), the quit entry, and the chat served without a tray when AppKit
// cannot be loaded. GNUstep has no system status bar: what could not be exercised is printed, and
// the status item itself is verified only on a Mac.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iostream>

#include "common/config.h"
#include "support/desktop.h"
#include "support/harness.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The probe on a virtual X server of its own, GNUstep's defaults kept in the test's folder.
class Probe {
 public:
  explicit Probe(const std::function<void(const fs::path& resources)>& shape,
                 const std::string& appkit = ORVANE_GNUSTEP_GUI) {
    fs::create_directories(resources());
    shape(resources());
    write_file(commands(), "");
    ChildProcess::Options o;
    o.env = desk_.x_env();
    o.env.push_back({"HOME", desk_.dir().string()});
    o.env.push_back({"APPKIT_PROBE_RUNTIME", ORVANE_OBJC_RUNTIME});
    o.env.push_back({"APPKIT_PROBE_APPKIT", appkit});
    o.env.push_back({"APPKIT_PROBE_RESOURCES", resources().string()});
    o.env.push_back({"APPKIT_PROBE_COMMANDS", commands().string()});
    // GNUstep's notification daemon, started here so that it ends with the test: one that
    // GNUstep starts itself outlives the test.
    ChildProcess::Options daemon;
    daemon.env = o.env;
    daemon.args = {"--no-fork"};
    gdnc_.emplace(tool("gdnc"), daemon);
    program_.emplace(ORVANE_APPKIT_PROBE, o);
  }

  Program& program() { return *program_; }
  fs::path resources() const { return desk_.dir() / "resources"; }
  fs::path commands() const { return desk_.dir() / "commands"; }

  void send(const std::string& command) {
    std::ofstream(commands(), std::ios::app) << command << "\n";
  }

  // The first `count` answers that follow a command; other lines (the status entry's changes,
  // the bridge's log) are passed over.
  std::vector<std::string> ask(const std::string& command, std::size_t count) {
    const std::size_t from = program_->lines().size();
    send(command);
    std::vector<std::string> got;
    for (std::size_t at = from; got.size() < count;) {
      const auto n = program_->wait_line(
          [](const std::string& l) {
            for (const char* answer :
                 {"entry ", "image: ", "workspace asked", "Started by", "delegate: "}) {
              if (l.rfind(answer, 0) == 0) return true;
            }
            return false;
          },
          20s, at);
      if (!n) break;
      got.push_back(program_->lines()[*n]);
      at = *n + 1;
    }
    return got;
  }

 private:
  Desktop desk_{/*tray_host=*/false};
  std::optional<Program> gdnc_;
  std::optional<Program> program_;
};

void png(const fs::path& file, const std::string& size, const std::string& colour) {
  ChildProcess::Options o;
  o.args = {"-size", size, "xc:" + colour, "PNG32:" + file.string()};
  Program p(tool("convert"), o);
  ASSERT_EQ(p.wait_exit(15s), 0) << "convert could not write " << file;
}

// Made when called: WAITING and CONNECTED are another file's globals, which need not be made yet
// when this file's are.
std::string waiting_entry() { return "status entry: " + WAITING; }
std::string connected_entry() { return "status entry: " + CONNECTED; }

int count_lines(Program& app, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : app.lines()) n += line.rfind(prefix, 0) == 0;
  return n;
}

TEST(AppKitTray, MenuOpenLinkAndQuit) {
  Probe probe([](const fs::path& dir) { png(dir / "orvane-logo.png", "40x20", "rgb(0,200,0)"); });
  Program& app = probe.program();
  ASSERT_TRUE(app.wait_for("tray ready", 60s)) << said(app);
  // What GNUstep cannot show, said where the test's output is read.
  for (const std::string& line : app.lines()) {
    if (line.rfind("not exercised: ", 0) == 0) std::cout << "GNUstep: " << line << "\n";
  }
  EXPECT_TRUE(app.wait_for(waiting_entry(), 10s)) << said(app);

  EXPECT_EQ(probe.ask("menu", 5),
            (std::vector<std::string>{"entry 0: " + WAITING + " (disabled)", "entry 1: separator",
                                      "entry 2: Open Orvane Demo (enabled)", "entry 3: separator",
                                      "entry 4: Quit Orvane Demo (enabled)"}));
  // The logo keeps its shape at 18 points high.
  EXPECT_EQ(probe.ask("image", 1),
            std::vector<std::string>{"image: 36x18 points, 40x20 pixels, first pixel 0 200 0 255"});
  EXPECT_EQ(probe.ask("open", 1), std::vector<std::string>{"workspace asked to open: https://" +
                                                           std::string(SITE_HOST) + "/demo"});
  EXPECT_EQ(probe.ask("link", 1), std::vector<std::string>{"Started by the page's link."});

  probe.send("quit");
  EXPECT_EQ(app.wait_exit(20s), 0) << said(app);
  EXPECT_EQ(count_lines(app, "exit handlers ran"), 0) << said(app);
  // The workspace was asked once, for the one pick of the open entry.
  int opened = 0;
  for (const std::string& line : app.lines()) opened += line.rfind("workspace asked", 0) == 0;
  EXPECT_EQ(opened, 1);
}

// The status entry follows the remote script's port: connected once something listens on 9001,
// waiting again after it stops, each within a poll.
// As the run loop starts, the delegate (ours) installs the link's handler and begins one
// activity that keeps App Nap away; the menu bar shows the ring as a template image; logout's
// terminate ends the process at once, as Quit does, with no exit handlers run.
TEST(AppKitTray, DelegateMenuBarImageAndTermination) {
  Probe probe([](const fs::path&) {});
  Program& app = probe.program();
  ASSERT_TRUE(app.wait_for("tray ready", 60s)) << said(app);
  const auto ready = app.wait_line([](const std::string& l) { return l == "tray ready"; }, 1s);
  const auto handler = app.wait_line(
      [](const std::string& l) {
        return l ==
               "link handler set: OrvaneTrayTarget, handleGetURLEvent:withReplyEvent:, "
               "GURL/GURL";
      },
      20s);
  ASSERT_TRUE(ready && handler) << said(app);
  EXPECT_GT(*handler, *ready) << "the handler must be installed as launching finishes";
  // NSActivityUserInitiatedAllowingIdleSystemSleep, from Apple's NSProcessInfo.h.
  // (GNUstep's own call gives no token; Apple's gives one, which the tray keeps.)
  const auto activity = app.wait_line(
      [](const std::string& l) {
        return l.rfind(
                   "activity begun: options 0xefffff, reason \"Orvane Demo serves the chat and "
                   "runs builds\", ",
                   0) == 0;
      },
      20s);
  ASSERT_TRUE(activity) << said(app);
  EXPECT_GT(*activity, *ready) << "the activity begins as launching finishes";
  std::cout << "GNUstep: " << app.lines()[*activity] << "\n";
  EXPECT_EQ(probe.ask("delegate", 1), std::vector<std::string>{"delegate: ours"});
  EXPECT_EQ(probe.ask("menu-bar", 1),
            std::vector<std::string>{"image: 18x18 points, 36x36 pixels, first pixel 0 0 0 0, "
                                     "template"});
  // The colour fallback stays as it was, not a template.
  EXPECT_EQ(
      probe.ask("image", 1),
      std::vector<std::string>{"image: 18x18 points, 64x64 pixels, first pixel 124 58 237 255"});
  EXPECT_EQ(count_lines(app, "activity begun: "), 1);
  EXPECT_EQ(count_lines(app, "link handler set: "), 1);

  probe.send("terminate");
  EXPECT_EQ(app.wait_exit(20s), 0) << said(app);
  EXPECT_EQ(count_lines(app, "exit handlers ran"), 0) << said(app);
  std::cout << "Only a Mac shows: the ring drawn in the menu bar's colours (light, dark, "
               "highlighted); App Nap held off while the activity lasts; the link that starts the "
               "application arriving at the handler; logout and restart asking the delegate.\n";
}

TEST(AppKitTray, StatusEntryFollowsLive) {
  Probe probe([](const fs::path&) {});
  Program& app = probe.program();
  ASSERT_TRUE(app.wait_for("tray ready", 60s)) << said(app);
  ASSERT_TRUE(app.wait_for(waiting_entry(), 10s)) << said(app);
  // A poll passes every 3 s plus at most a 1 s probe; the rest is slack for a busy machine.
  const auto one_poll = 3s + 1s + 6s;
  const auto entry_after = [&](const std::string& entry, std::size_t from) {
    return app.wait_line([&](const std::string& l) { return l == entry; }, one_poll, from);
  };
  std::size_t from = app.lines().size();
  {
    ChildProcess::Options none;
    Program sim(bin_dir() / "orvane_live_sim", none);
    ASSERT_TRUE(sim.wait_for("listening on 127.0.0.1:9001"));
    const auto connected = entry_after(connected_entry(), from);
    ASSERT_TRUE(connected) << "the status entry never turned connected\n" << said(app);
    from = *connected + 1;
  }
  EXPECT_TRUE(entry_after(waiting_entry(), from)) << "the status entry never went back to waiting\n"
                                                  << said(app);
  probe.send("quit");
  EXPECT_EQ(app.wait_exit(20s), 0);
}

TEST(AppKitTray, LogoElseTheFallbackSquare) {
  Probe probe([](const fs::path&) {});
  Program& app = probe.program();
  ASSERT_TRUE(app.wait_for("tray ready", 60s)) << said(app);
  const std::string square = "image: 18x18 points, 64x64 pixels, first pixel 124 58 237 255";
  EXPECT_EQ(probe.ask("image", 1), std::vector<std::string>{square}) << "logo missing";

  const fs::path dir = probe.resources() / "cases";
  fs::create_directories(dir);
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"damaged", [&] { write_file(dir / "orvane-logo.png", "\x89PNG\r\n\x1a\nbroken"); }},
      {"empty", [&] { write_file(dir / "orvane-logo.png", ""); }},
      {"a folder",
       [&] {
         fs::remove(dir / "orvane-logo.png");
         fs::create_directory(dir / "orvane-logo.png");
       }},
  };
  for (const auto& [why, shape] : cases) {
    shape();
    EXPECT_EQ(probe.ask("image " + dir.string(), 1), std::vector<std::string>{square}) << why;
  }
  fs::remove(dir / "orvane-logo.png");
  png(dir / "orvane-logo.png", "18x36", "rgb(10,20,30)");
  EXPECT_EQ(probe.ask("image " + dir.string(), 1),
            std::vector<std::string>{"image: 9x18 points, 18x36 pixels, first pixel 10 20 30 255"});
  probe.send("quit");
  EXPECT_EQ(app.wait_exit(20s), 0);
}

TEST(AppKitTray, WithoutAppKitTheChatIsServedHeadless) {
  Probe probe([](const fs::path&) {}, "/nonexistent/AppKit");
  Program& app = probe.program();
  EXPECT_TRUE(app.wait_for("The menu-bar icon cannot be shown (AppKit: ", 20s)) << said(app);
  EXPECT_TRUE(app.wait_for(WAITING, 15s)) << said(app);
  EXPECT_TRUE(wait_for_port(9011));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(10s), 0);
}

}  // namespace
}  // namespace orvane::test
