// The macOS application's tray (tray_appkit.cpp) run on Linux against GNUstep, which answers
// AppKit's messages on the GNU Objective-C runtime. It starts as the application does and then
// takes commands, one a line, from a file that the test appends to, and says what it sees on
// standard output:
//   menu         each entry of the menu: "entry N: separator" or "entry N: TITLE (enabled)"
//   image [DIR]  the tray's colour image, or the one made from DIR: its size in points and pixels
//                and its first pixel
//   menu-bar     the same of the image the status item shows, and whether it is a template
//   delegate     whether the application's delegate is the tray's own object
//   terminate    asks the application to terminate, as logout or restart does
//   open, quit   picks that menu entry as a click would
//   link         calls the link's Apple-event handler through the runtime, as the system does
// It also says "status entry: TITLE" each time the first entry's title changes, and
// "workspace asked to open: URL" for each address handed to NSWorkspace, which opens nothing,
// "link handler set: ..." when a handler is installed for the link's Apple event, "activity
// begun: ..." for each activity begun with NSProcessInfo, and "exit handlers ran" if the process
// ends through exit(), with static destructors, rather than at once.
// Its settings come in the environment, not as arguments, which GNUstep would take for files to
// open: APPKIT_PROBE_RUNTIME and APPKIT_PROBE_APPKIT (the libraries), APPKIT_PROBE_RESOURCES
// (the folder with the logo) and APPKIT_PROBE_COMMANDS (the commands' file).
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "app/lifecycle.h"
#include "app/tray_appkit.h"
#include "net/log.h"

namespace orvane::app {
namespace {

using objc::id;
using objc::NSInteger;

const objc::Runtime* RT = nullptr;
AppKitParts PARTS;
std::string STATUS_SEEN;  // main thread only

std::string text(id string) {
  const char* utf8 = string ? RT->send<const char*>(string, "UTF8String") : nullptr;
  return utf8 ? utf8 : "(nil)";
}

id ns_string(const std::string& utf8) {
  return RT->send(RT->cls("NSString"), "stringWithUTF8String:", utf8.c_str());
}

void say(const std::string& line) { chat::log_line(line); }

void show_menu() {
  const auto n = RT->send<NSInteger>(PARTS.menu, "numberOfItems");
  for (NSInteger i = 0; i < n; ++i) {
    const id item = RT->send(PARTS.menu, "itemAtIndex:", i);
    const std::string head = "entry " + std::to_string(i) + ": ";
    if (RT->send<objc::BOOL>(item, "isSeparatorItem")) {
      say(head + "separator");
    } else {
      const bool enabled = RT->send<objc::BOOL>(item, "isEnabled");
      say(head + text(RT->send(item, "title")) + (enabled ? " (enabled)" : " (disabled)"));
    }
  }
}

void show_image(id image) {
  // -size returns a structure: this program runs on the GNU runtime only, where the looked-up
  // method is an ordinary C function and returns it as one.
  const objc::SEL size_sel = RT->sel("size");
  using SizeFn = objc::NSSize (*)(id, objc::SEL);
  const objc::NSSize points =
      reinterpret_cast<SizeFn>(RT->msgLookup(image, size_sel))(image, size_sel);
  const id rep = RT->send(RT->send(image, "representations"), "objectAtIndex:", 0ul);
  const auto w = RT->send<NSInteger>(rep, "pixelsWide");
  const auto h = RT->send<NSInteger>(rep, "pixelsHigh");
  const auto samples = RT->send<NSInteger>(rep, "samplesPerPixel");
  const auto* bits = RT->send<const unsigned char*>(rep, "bitmapData");
  std::string pixel;
  for (NSInteger i = 0; bits && i < samples; ++i) pixel += " " + std::to_string(bits[i]);
  if (image && RT->send<objc::BOOL>(image, "isTemplate")) pixel += ", template";
  say("image: " + std::to_string(int(points.width)) + "x" + std::to_string(int(points.height)) +
      " points, " + std::to_string(w) + "x" + std::to_string(h) + " pixels, first pixel" + pixel);
}

void pick(NSInteger entry) { RT->send<void>(PARTS.menu, "performActionForItemAtIndex:", entry); }

// Runs on the main thread, as AppKit's own events do.
void run_command(id, objc::SEL, id command_string) {
  const std::string command = text(command_string);
  if (command == "menu") {
    show_menu();
  } else if (command == "image") {
    show_image(PARTS.image);
  } else if (command.rfind("image ", 0) == 0) {
    show_image(appkit_icon_image(command.substr(6)));
  } else if (command == "menu-bar") {
    show_image(PARTS.menu_bar_image);
  } else if (command == "delegate") {
    const bool ours = RT->send(PARTS.app, "delegate") == PARTS.target;
    say(std::string("delegate: ") + (ours ? "ours" : "another"));
  } else if (command == "terminate") {
    RT->send<void>(PARTS.app, "terminate:", id(nullptr));
  } else if (command == "open") {
    pick(2);
  } else if (command == "quit") {
    pick(4);
  } else if (command == "link") {
    RT->send<void>(PARTS.target, "handleGetURLEvent:withReplyEvent:", id(nullptr), id(nullptr));
  } else if (command == "status") {
    const std::string now =
        text(RT->send(RT->send(PARTS.menu, "itemAtIndex:", NSInteger(0)), "title"));
    if (now != STATUS_SEEN) say("status entry: " + now);
    STATUS_SEEN = now;
  } else {
    say("unknown command: " + command);
  }
}

// NSWorkspace's openURL: replaced: the address is recorded and nothing is opened.
objc::BOOL workspace_open(id, objc::SEL, id url) {
  say("workspace asked to open: " + text(RT->send(url, "absoluteString")));
  return objc::YES;
}

const char* name_of(objc::SEL sel) {
  static const auto get =
      reinterpret_cast<const char* (*)(objc::SEL)>(dlsym(RTLD_DEFAULT, "sel_getName"));
  return get ? get(sel) : "?";
}

std::string four_cc(std::uint32_t code) {
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// NSAppleEventManager's and NSProcessInfo's calls recorded, then passed on to GNUstep's own.
using SetHandler = void (*)(id, objc::SEL, id, objc::SEL, std::uint32_t, std::uint32_t);
SetHandler SET_HANDLER = nullptr;
void set_handler(id self, objc::SEL sel, id handler, objc::SEL action, std::uint32_t event_class,
                 std::uint32_t event_id) {
  static const auto class_name =
      reinterpret_cast<const char* (*)(id)>(dlsym(RTLD_DEFAULT, "object_getClassName"));
  say(std::string("link handler set: ") + (class_name ? class_name(handler) : "?") + ", " +
      name_of(action) + ", " + four_cc(event_class) + "/" + four_cc(event_id));
  if (SET_HANDLER) SET_HANDLER(self, sel, handler, action, event_class, event_id);
}

using BeginActivity = id (*)(id, objc::SEL, std::uint64_t, id);
BeginActivity BEGIN_ACTIVITY = nullptr;
id begin_activity(id self, objc::SEL sel, std::uint64_t options, id reason) {
  const id token = BEGIN_ACTIVITY ? BEGIN_ACTIVITY(self, sel, options, reason) : nullptr;
  char hex[32];
  std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(options));
  say(std::string("activity begun: options ") + hex + ", reason \"" + text(reason) + "\", " +
      (token ? "a token" : "no token"));
  return token;
}

// GNUstep's NSImage has no template flag: a stand-in records which images are given one.
std::set<id> TEMPLATES;
void set_template(id self, objc::SEL, objc::BOOL on) {
  if (on)
    TEMPLATES.insert(self);
  else
    TEMPLATES.erase(self);
}
objc::BOOL is_template(id self, objc::SEL) { return TEMPLATES.count(self) ? objc::YES : objc::NO; }

// GNUstep's NSAppleEventManager is an empty class (the probe runs on GNUstep only): a stand-in
// shared manager, whose handler is recorded below.
id shared_manager(id self, objc::SEL) {
  static const id manager = RT->send(RT->send(self, "alloc"), "init");
  return manager;
}

bool instances_respond(const char* class_name, const char* selector) {
  return RT->send<objc::BOOL>(RT->cls(class_name),
                              "instancesRespondToSelector:", RT->sel(selector));
}

// Before the tray is made: what GNUstep lacks is stood in for, and the calls the tray makes as
// its run loop starts are recorded.
void before_tray(const objc::Runtime* rt) {
  RT = rt;
  RT->send(RT->send(RT->cls("NSAutoreleasePool"), "alloc"), "init");
  if (!instances_respond("NSImage", "setTemplate:")) {
    RT->addMethod(RT->getClass("NSImage"), RT->sel("setTemplate:"),
                  reinterpret_cast<objc::IMP>(&set_template), "v@:c");
    RT->addMethod(RT->getClass("NSImage"), RT->sel("isTemplate"),
                  reinterpret_cast<objc::IMP>(&is_template), "c@:");
    say("stand-in: NSImage's template flag, which GNUstep lacks, is recorded by the probe");
  }
  const auto meta =
      reinterpret_cast<objc::Class (*)(const char*)>(dlsym(RTLD_DEFAULT, "objc_getMetaClass"));
  const id manager_class = RT->cls("NSAppleEventManager");
  if (meta) {
    RT->replaceMethod(meta("NSAppleEventManager"), RT->sel("sharedAppleEventManager"),
                      reinterpret_cast<objc::IMP>(&shared_manager), "@@:");
    say("stand-in: NSAppleEventManager, which GNUstep leaves empty, records the handler");
  }
  SET_HANDLER = reinterpret_cast<SetHandler>(
      RT->replaceMethod(RT->getClass("NSAppleEventManager"),
                        RT->sel("setEventHandler:andSelector:forEventClass:andEventID:"),
                        reinterpret_cast<objc::IMP>(&set_handler), "v@:@:II"));
  BEGIN_ACTIVITY = reinterpret_cast<BeginActivity>(
      RT->replaceMethod(RT->getClass("NSProcessInfo"), RT->sel("beginActivityWithOptions:reason:"),
                        reinterpret_cast<objc::IMP>(&begin_activity), "@@:Q@"));
  std::atexit([] { say("exit handlers ran"); });
}

// On the main thread, from a thread of ours: as the poller hands over its refreshes.
void on_main(id commands, const std::string& command) {
  const id pool = RT->send(RT->send(RT->cls("NSAutoreleasePool"), "alloc"), "init");
  RT->send<void>(commands, "performSelectorOnMainThread:withObject:waitUntilDone:", RT->sel("run:"),
                 ns_string(command), objc::YES);
  RT->send<void>(pool, "drain");
}

void follow(const std::string& file, id commands) {
  if (RT->registerThread) RT->registerThread();
  std::ifstream in;
  std::string pending;
  for (;;) {
    if (!in.is_open()) in.open(file);
    std::string line;
    while (in.is_open() && std::getline(in, line)) {
      if (in.eof()) {  // a line still being written
        pending += line;
        break;
      }
      on_main(commands, pending + line);
      pending.clear();
    }
    in.clear();
    on_main(commands, "status");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void ready(const AppKitParts& parts, const std::string& commands_file) {
  RT = parts.runtime;
  PARTS = parts;
  RT->replaceMethod(RT->getClass("NSWorkspace"), RT->sel("openURL:"),
                    reinterpret_cast<objc::IMP>(&workspace_open), "c@:@");
  const objc::Class probe = RT->allocateClassPair(RT->getClass("NSObject"), "ProbeCommands", 0);
  RT->addMethod(probe, RT->sel("run:"), reinterpret_cast<objc::IMP>(&run_command), "v@:@");
  RT->registerClassPair(probe);
  const id commands = RT->send(RT->send(reinterpret_cast<id>(probe), "alloc"), "init");
  for (const std::string& why : parts.not_exercised) say("not exercised: " + why);
  say(std::string("status item: ") + (parts.status_item ? "made" : "none"));
  std::thread(follow, commands_file, commands).detach();
  say("tray ready");
}

}  // namespace
}  // namespace orvane::app

int main() {
  using namespace orvane::app;
  const auto setting = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  prepare_process();
  install_runner();
  const std::string commands = setting("APPKIT_PROBE_COMMANDS");
  const AppKitSetup setup{setting("APPKIT_PROBE_RUNTIME"), setting("APPKIT_PROBE_APPKIT"),
                          setting("APPKIT_PROBE_RESOURCES")};
  std::string why;
  if (const objc::Runtime* rt = load_appkit(setup, why)) before_tray(rt);
  run_appkit_tray(setup, [&commands](const AppKitParts& parts) { ready(parts, commands); });
}
