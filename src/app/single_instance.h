// One application per user: a second start while one runs ends at once, and the first goes on
// serving the chat.
#pragma once

namespace orvane::app {

// When the application already runs for this user, writes "Orvane Demo is already running." to
// the log and ends the process with status 0; otherwise takes the lock and keeps it for the rest
// of the process's life. Called at start-up, before the chat listener is started.
void end_if_already_running();

}  // namespace orvane::app
