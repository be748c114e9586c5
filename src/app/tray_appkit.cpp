// The tray drawn by AppKit: a status item whose button shows the logo's ring as a template image
// and opens the menu of tray_menu.h, driven from plain C++ through the Objective-C runtime's C
// interface. One small class of our own is the application's delegate, the menu's target and
// delegate, the Apple-event handler and the receiver of the refreshes the poller hands to the
// main thread. Everything that touches AppKit runs on the main thread, but the one call that
// hands the refresh over.
#include "app/tray_appkit.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/lifecycle.h"
#include "app/status.h"
#include "app/tray.h"
#include "app/tray_menu.h"
#include "net/log.h"

namespace orvane::app {

using objc::id;
using objc::NO;
using objc::YES;

namespace {

// Set once on the main thread before any other thread sends a message.
const objc::Runtime* RT = nullptr;

struct Tray {
  id app = nullptr;
  id menu = nullptr;
  id target = nullptr;
  id button = nullptr;    // the status item's button; nil without a status bar
  id activity = nullptr;  // held for the life of the process: no App Nap
};
Tray TRAY;

// Every class the tray sends a message to; a missing one leaves the program without a tray.
constexpr const char* CLASSES[] = {
    "NSObject",         "NSAutoreleasePool", "NSString",    "NSData",       "NSURL",
    "NSThread",         "NSApplication",     "NSMenu",      "NSMenuItem",   "NSImage",
    "NSBitmapImageRep", "NSWorkspace",       "NSStatusBar", "NSProcessInfo"};

constexpr double MENU_BAR_POINTS = 18.0;
constexpr int RING_PIXELS = 36;  // 18 points on a Retina display
// NSActivityUserInitiatedAllowingIdleSystemSleep: no App Nap, no timer coalescing, while the
// system may still sleep when idle. The process serves the chat and runs builds with no window.
constexpr std::uint64_t ACTIVITY_OPTIONS = 0x00FFFFFFull & ~(1ull << 20);
constexpr objc::NSUInteger NSTerminateNow = 1;
constexpr std::uintmax_t LOGO_LIMIT = 16 << 20;  // a logo is a few kilobytes

id cls(const char* name) { return RT->cls(name); }

id ns_string(const std::string& utf8) {
  return RT->send(cls("NSString"), "stringWithUTF8String:", utf8.c_str());
}

bool responds(id object, const char* selector) {
  return object && RT->send<objc::BOOL>(object, "respondsToSelector:", RT->sel(selector)) != NO;
}

id make(const char* class_name) { return RT->send(cls(class_name), "alloc"); }

// A thread that AppKit did not start: GNUstep must meet it before its first message, and each
// piece of work gets an autorelease pool of its own.
template <class F>
void with_pool(F&& body) {
  thread_local bool met = false;
  if (!met && RT->registerThread) RT->registerThread();
  met = true;
  const id pool = RT->send(make("NSAutoreleasePool"), "init");
  body();
  RT->send<void>(pool, "drain");
}

void show_status() {
  const id entry = RT->send(TRAY.menu, "itemAtIndex:", objc::NSInteger(STATUS_ENTRY));
  RT->send<void>(entry, "setTitle:", ns_string(tray_menu()[STATUS_ENTRY].text));
}

// The target's methods, called by AppKit on the main thread.
void act_open(id, objc::SEL, id) { open_site(); }

// The loop is stopped and the process ends at once, as it would right after the loop: nothing
// of AppKit's own ending runs (GNUstep's waits on its notification daemon there).
void act_quit(id, objc::SEL, id) {
  RT->send<void>(TRAY.app, "stop:", id(nullptr));
  end_process(0);
}

void act_refresh(id, objc::SEL, id) {
  if (TRAY.button) RT->send<void>(TRAY.button, "setToolTip:", ns_string(status_text()));
  show_status();
}

void menu_will_open(id, objc::SEL, id) { show_status(); }

// The page's link reaches a running application as an Apple event; nothing of it is read.
void link_event(id, objc::SEL, id, id) { chat::log_line("Started by the page's link."); }

void nothing(id, objc::SEL, id) {}

id link_handler_manager() {
  const id manager_class = cls("NSAppleEventManager");
  const id manager = responds(manager_class, "sharedAppleEventManager")
                         ? RT->send(manager_class, "sharedAppleEventManager")
                         : nullptr;
  return responds(manager, "setEventHandler:andSelector:forEventClass:andEventID:") ? manager
                                                                                    : nullptr;
}

// The application's delegate, before AppKit delivers the Apple event that started it: a handler
// installed here is the one that receives the link, and AppKit does not replace it later. The
// activity that keeps App Nap away begins here too, once.
void will_finish_launching(id self, objc::SEL, id) {
  if (const id manager = link_handler_manager()) {
    RT->send<void>(manager, "setEventHandler:andSelector:forEventClass:andEventID:", self,
                   RT->sel("handleGetURLEvent:withReplyEvent:"), objc::kInternetEventClass,
                   objc::kAEGetURL);
  }
  const id info = RT->send(cls("NSProcessInfo"), "processInfo");
  if (!TRAY.activity && responds(info, "beginActivityWithOptions:reason:")) {
    TRAY.activity = RT->send(info, "beginActivityWithOptions:reason:", ACTIVITY_OPTIONS,
                             ns_string("Orvane Demo serves the chat and runs builds"));
    RT->send<void>(TRAY.activity, "retain");
  }
}

// Logout, restart and shutdown end the process as Quit does: at once, with no static destructors
// running while the bridge's threads still do.
objc::NSUInteger should_terminate(id, objc::SEL, id) {
  end_process(0);
  return NSTerminateNow;
}

id make_target() {
  const char* name = "OrvaneTrayTarget";
  objc::Class c = RT->getClass(name);
  if (!c) {
    c = RT->allocateClassPair(RT->getClass("NSObject"), name, 0);
    const auto add = [&](const char* sel, auto fn, const char* types) {
      RT->addMethod(c, RT->sel(sel), reinterpret_cast<objc::IMP>(fn), types);
    };
    add("openSite:", &act_open, "v@:@");
    add("quit:", &act_quit, "v@:@");
    add("refresh:", &act_refresh, "v@:@");
    add("menuWillOpen:", &menu_will_open, "v@:@");
    add("handleGetURLEvent:withReplyEvent:", &link_event, "v@:@@");
    add("nothing:", &nothing, "v@:@");
    add("applicationWillFinishLaunching:", &will_finish_launching, "v@:@");
    add("applicationShouldTerminate:", &should_terminate, "Q@:@");
    RT->registerClassPair(c);
  }
  return RT->send(RT->send(reinterpret_cast<id>(c), "alloc"), "init");
}

id make_menu(id target) {
  const id menu = RT->send(make("NSMenu"), "initWithTitle:", ns_string(TRAY_TITLE));
  // The entries' enabled flags are ours to set: AppKit would enable the status entry itself.
  RT->send<void>(menu, "setAutoenablesItems:", NO);
  RT->send<void>(menu, "setDelegate:", target);
  for (const MenuEntry& entry : tray_menu()) {
    if (entry.separator) {
      RT->send<void>(menu, "addItem:", RT->send(cls("NSMenuItem"), "separatorItem"));
      continue;
    }
    const objc::SEL action = entry.action == MenuAction::open_site ? RT->sel("openSite:")
                             : entry.action == MenuAction::quit    ? RT->sel("quit:")
                                                                   : nullptr;
    const id item =
        RT->send(make("NSMenuItem"), "initWithTitle:action:keyEquivalent:", ns_string(entry.text),
                 action, ns_string(""));
    if (action) RT->send<void>(item, "setTarget:", target);
    RT->send<void>(item, "setEnabled:", entry.enabled ? YES : NO);
    RT->send<void>(menu, "addItem:", item);
    RT->send<void>(item, "release");
  }
  return menu;
}

// The image's first representation's size in pixels, or 0 x 0 when it has none.
std::pair<objc::NSInteger, objc::NSInteger> pixels_of(id image) {
  const id reps = RT->send(image, "representations");
  if (!reps || RT->send<objc::NSUInteger>(reps, "count") == 0) return {0, 0};
  const id rep = RT->send(reps, "objectAtIndex:", objc::NSUInteger(0));
  return {RT->send<objc::NSInteger>(rep, "pixelsWide"),
          RT->send<objc::NSInteger>(rep, "pixelsHigh")};
}

id read_logo(const std::filesystem::path& dir) {
  const auto path = dir / "orvane-logo.png";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > LOGO_LIMIT) return nullptr;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const id data =
      RT->send(cls("NSData"), "dataWithBytes:length:", static_cast<const void*>(bytes.data()),
               objc::NSUInteger(bytes.size()));
  const id image = RT->send(make("NSImage"), "initWithData:", data);
  if (!image) return nullptr;
  const auto [w, h] = pixels_of(image);
  if (w > 0 && h > 0) return image;
  RT->send<void>(image, "release");
  return nullptr;
}

id image_of(const IconImage& square) {
  const id rep = RT->send(
      make("NSBitmapImageRep"),
      "initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:"
      "isPlanar:colorSpaceName:bytesPerRow:bitsPerPixel:",
      static_cast<unsigned char**>(nullptr), objc::NSInteger(square.width),
      objc::NSInteger(square.height), objc::NSInteger(8), objc::NSInteger(4), YES, NO,
      ns_string("NSDeviceRGBColorSpace"), objc::NSInteger(square.width * 4), objc::NSInteger(32));
  auto* bits = RT->send<unsigned char*>(rep, "bitmapData");
  std::memcpy(bits, square.rgba.data(), square.rgba.size());
  const id image = RT->send(
      make("NSImage"), "initWithSize:", objc::NSSize{double(square.width), double(square.height)});
  RT->send<void>(image, "addRepresentation:", rep);
  RT->send<void>(rep, "release");
  return image;
}

id fallback_image() { return image_of(fallback_icon()); }

// The ring as a template image: AppKit draws it in the menu bar's colours, light or dark, and
// inverted when highlighted. Nil where images cannot be templates.
id menu_bar_image() {
  const IconImage ring = menu_bar_ring(RING_PIXELS);
  const id image = image_of(ring);
  if (!responds(image, "setTemplate:")) {
    RT->send<void>(image, "release");
    return nullptr;
  }
  RT->send<void>(image, "setSize:", objc::NSSize{MENU_BAR_POINTS, MENU_BAR_POINTS});
  RT->send<void>(image, "setTemplate:", YES);
  return image;
}

void add_status_item(id image, id menu, AppKitParts& parts) {
  const id bar = RT->send(cls("NSStatusBar"), "systemStatusBar");
  if (!bar) {
    parts.not_exercised.push_back(
        "[NSStatusBar systemStatusBar] is nil: no status item, so its button's image and "
        "title and its menu are not set");
    return;
  }
  const id item = RT->send(bar, "statusItemWithLength:", objc::NSVariableStatusItemLength);
  RT->send<void>(item, "retain");
  parts.status_item = item;
  if (responds(item, "button")) TRAY.button = RT->send(item, "button");
  if (TRAY.button) {
    RT->send<void>(TRAY.button, "setImage:", image);
    RT->send<void>(TRAY.button, "setToolTip:", ns_string(TRAY_TITLE));
  } else {
    parts.not_exercised.push_back("[NSStatusItem button] is missing: no image nor title shown");
  }
  RT->send<void>(item, "setMenu:", menu);
}

AppKitParts make_tray(const AppKitSetup& setup) {
  AppKitParts parts;
  parts.runtime = RT;
  TRAY.app = parts.app = RT->send(cls("NSApplication"), "sharedApplication");
  TRAY.target = parts.target = make_target();
  // Cocoa makes its own structures thread-safe once one NSThread has been started: ours ends at
  // once, and the poller's thread may then hand over its refreshes.
  RT->send<void>(cls("NSThread"),
                 "detachNewThreadSelector:toTarget:withObject:", RT->sel("nothing:"), parts.target,
                 id(nullptr));
  // No Dock icon: an accessory, as LSUIElement in Info.plist also says.
  if (responds(parts.app, "setActivationPolicy:")) {
    RT->send<objc::BOOL>(parts.app,
                         "setActivationPolicy:", objc::NSApplicationActivationPolicyAccessory);
  } else {
    parts.not_exercised.push_back("[NSApplication setActivationPolicy:] is missing");
  }
  RT->send<void>(parts.app, "setDelegate:", parts.target);
  if (!link_handler_manager()) {
    parts.not_exercised.push_back(
        "NSAppleEventManager setEventHandler:andSelector:forEventClass:andEventID: is missing: "
        "the link's handler is not installed");
  }
  parts.image = appkit_icon_image(setup.resources);
  parts.menu_bar_image = menu_bar_image();
  TRAY.menu = parts.menu = make_menu(parts.target);
  // Where the system cannot draw a template image, the colour logo shows instead.
  if (!parts.menu_bar_image) {
    parts.not_exercised.push_back("[NSImage setTemplate:] is missing: the colour logo is shown");
  }
  add_status_item(parts.menu_bar_image ? parts.menu_bar_image : parts.image, parts.menu, parts);
  return parts;
}

}  // namespace

const objc::Runtime* load_appkit(const AppKitSetup& setup, std::string& why) {
  static objc::Runtime rt;
  if (rt.getClass) return &rt;
  void* runtime = dlopen(setup.runtime.c_str(), RTLD_NOW | RTLD_GLOBAL);
  void* appkit = runtime ? dlopen(setup.appkit.c_str(), RTLD_NOW | RTLD_GLOBAL) : nullptr;
  if (!runtime || !appkit) {
    const char* error = dlerror();
    why = error ? error : "cannot be loaded";
    return nullptr;
  }
  objc::Runtime found;
  const auto get = [&](auto& fn, void* lib, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
  };
  get(found.getClass, runtime, "objc_getClass");
  get(found.registerName, runtime, "sel_registerName");
  get(found.allocateClassPair, runtime, "objc_allocateClassPair");
  get(found.registerClassPair, runtime, "objc_registerClassPair");
  get(found.addMethod, runtime, "class_addMethod");
  get(found.replaceMethod, runtime, "class_replaceMethod");
  get(found.msgSend, runtime, "objc_msgSend");
  get(found.msgLookup, runtime, "objc_msg_lookup");
  get(found.registerThread, appkit, "GSRegisterCurrentThread");
  if (!found.getClass || !found.registerName || !found.allocateClassPair ||
      !found.registerClassPair || !found.addMethod || !found.replaceMethod ||
      (!found.msgSend && !found.msgLookup)) {
    why = setup.runtime + " lacks a function of the Objective-C runtime";
    return nullptr;
  }
  for (const char* name : CLASSES) {
    if (!found.getClass(name)) {
      why = std::string("no class ") + name + " in " + setup.appkit;
      return nullptr;
    }
  }
  rt = found;
  return &rt;
}

id appkit_icon_image(const std::filesystem::path& dir) {
  id image = read_logo(dir);
  if (!image) image = fallback_image();
  const auto [w, h] = pixels_of(image);
  const double points = MENU_BAR_POINTS;
  RT->send<void>(image, "setSize:", objc::NSSize{points * double(w) / double(h), points});
  return image;
}

void open_site() {
  with_pool([] {
    const id url = RT->send(cls("NSURL"), "URLWithString:", ns_string(site_url()));
    const id workspace = RT->send(cls("NSWorkspace"), "sharedWorkspace");
    RT->send<objc::BOOL>(workspace, "openURL:", url);
  });
}

void run_appkit_tray(const AppKitSetup& setup,
                     const std::function<void(const AppKitParts&)>& ready) {
  std::string why;
  RT = load_appkit(setup, why);
  if (!RT) {
    chat::log_line("The menu-bar icon cannot be shown (AppKit: " + why +
                   "); the chat is served without it.");
    run_headless();
  }
  // Kept for the life of the program: the objects made before the loop starts.
  RT->send(make("NSAutoreleasePool"), "init");
  start_background(start_bridge);
  const AppKitParts parts = make_tray(setup);
  start_poller([] {
    with_pool([] {
      RT->send<void>(TRAY.target,
                     "performSelectorOnMainThread:withObject:waitUntilDone:", RT->sel("refresh:"),
                     id(nullptr), NO);
    });
  });
  // The stop request ends the program as the quit entry does.
  start_background([] {
    wait_for_stop_signal();
    end_process(0);
  });
  if (ready) ready(parts);
  RT->send<void>(TRAY.app, "run");
  end_process(0);
}

}  // namespace orvane::app
