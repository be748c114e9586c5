// The tray icon: its image, its five-entry menu with the status entry, and the application's
// entry point, which falls back to running without a tray where there is none.
#pragma once

#include <QImage>
#include <filesystem>

namespace orvane::app {

// orvane-logo.png from `dir` when it is a regular file that loads as an image; otherwise a
// 64 x 64 square of (124, 58, 237, 255).
QImage load_icon_image(const std::filesystem::path& dir);
QImage load_icon_image();  // from the resource folder

// Opens the demo page in the default browser; the outcome is not examined.
void open_site();

// The whole program: runner, bridge, tray (or headless mode), poller. Never returns.
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace orvane::app
