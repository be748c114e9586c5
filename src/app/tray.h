// The tray icon with its menu, drawn by the platform's own tray: Qt on Linux (tray_qt.cpp), the
// shell's notification area on Windows (tray_win32.cpp), AppKit's status bar on macOS
// (tray_appkit.cpp). All three show the model of tray_menu.h.
#pragma once

namespace orvane::app {

// Starts the bridge, shows the icon, starts the poller and runs the tray's loop on this thread
// until the quit entry; then the process ends with status 0. Never returns.
[[noreturn]] void run_tray(int argc, char** argv);

// Opens the demo page in the default browser; the outcome is not examined.
void open_site();

}  // namespace orvane::app
