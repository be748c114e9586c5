// The application's start-up and end, apart from the tray itself: the runner goes into the
// chat's slot, the chat listener and the status poller run in the background, and the process
// ends at once when asked, whatever its other threads are doing. The stop request and the end
// of the process are per platform (lifecycle_posix.cpp, lifecycle_win32.cpp).
#pragma once

#include <functional>

namespace orvane::app {

// POSIX: ignores SIGPIPE, makes standard output line-buffered, and blocks SIGINT and SIGTERM in
// this thread and every thread started after it (they are taken with wait_for_stop_signal).
// Windows: installs the console control handler that wait_for_stop_signal waits on.
void prepare_process();

// Puts the in-process runner into the chat's runner slot; done before the listener starts.
void install_runner();

// Runs the chat listener on the calling thread. If it fails, writes "bridge error: " and the
// failure's text on standard error and returns.
void start_bridge();

// Starts a detached thread running `body`.
void start_background(std::function<void()> body);

// Flushes standard output and error, then ends the process with `status` at once: threads that
// still run (listener, chats, builds, poller) end with it, and no static destructor runs.
[[noreturn]] void end_process(int status);

// Blocks until the stop request: SIGINT or SIGTERM (prepare_process must have blocked them), or
// on Windows a console control event.
void wait_for_stop_signal();

// Without a tray: the bridge and the poller run, the status text goes to standard output each
// time it changes, and the stop request ends the process with status 0.
[[noreturn]] void run_headless();

// True when the platform has no graphical session (no DISPLAY nor WAYLAND_DISPLAY on Linux).
bool no_graphical_session();

}  // namespace orvane::app
