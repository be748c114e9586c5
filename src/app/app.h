// The tray application as a whole, from its start-up to its tray (app.cpp).
#pragma once

namespace orvane::app {

// The whole program, in start-up order: process set-up, the log file, the runner, then the tray
// (or headless mode), which starts the bridge and the poller. Never returns.
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace orvane::app
