// The tray drawn by AppKit, from plain C++ through the Objective-C runtime (tray_appkit.cpp).
// Where the runtime and AppKit lie is the caller's to say: the system's own places on macOS
// (tray_appkit_paths.cpp), GNUstep's on Linux, where the same code runs under test.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/objc_runtime.h"

namespace orvane::app {

struct AppKitSetup {
  std::string runtime;              // the Objective-C runtime's library
  std::string appkit;               // AppKit's library
  std::filesystem::path resources;  // the folder with orvane-logo.png
};

// What the tray made, handed to a test on the main thread just before the run loop starts.
struct AppKitParts {
  const objc::Runtime* runtime = nullptr;
  objc::id app = nullptr;
  objc::id menu = nullptr;
  objc::id image = nullptr;           // the colour logo, or the fallback square
  objc::id menu_bar_image = nullptr;  // the ring, a template image: what the status item shows
  objc::id target = nullptr;  // our own object: the application's delegate, the menu's actions,
                              // the refresh, the link
  objc::id status_item = nullptr;  // nil where the system has no status bar
  // The calls this AppKit could not take, each with why (GNUstep has no system status bar).
  std::vector<std::string> not_exercised;
};

// The runtime and AppKit loaded and their functions found; nullptr with the reason in `why`
// when a library, a function or one of the classes the tray uses is missing. Once per process.
const objc::Runtime* load_appkit(const AppKitSetup& setup, std::string& why);

// The icon: orvane-logo.png from `dir` when it is a regular file that reads as an image, else
// the fallback square; sized for the menu bar, 18 points high. Needs load_appkit first and an
// autorelease pool on the calling thread; the caller owns the image.
objc::id appkit_icon_image(const std::filesystem::path& dir);

// Starts the bridge, shows the icon, starts the poller and runs AppKit's loop on this thread
// until the quit entry; then the process ends with status 0. When AppKit cannot be loaded, one
// line says why and the chat is served without a tray, as in headless mode. Never returns.
[[noreturn]] void run_appkit_tray(const AppKitSetup& setup,
                                  const std::function<void(const AppKitParts&)>& ready = {});

}  // namespace orvane::app
