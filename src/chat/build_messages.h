// The messages a build or an arrangement sends the chat while it runs and when it ends: both build
// runners and the arrangement make them here, so their shapes are written once.
#pragma once

#include <string>

#include "net/connection.h"

namespace orvane::chat {

// {"type": "error", "msg": msg}: a build or an arrangement that failed, or a refused message.
Json error_message(const std::string& msg);

// {"type": "progress", "line": line}: one line of narration.
void send_progress(Connection& conn, const std::string& line);
// {"type": "done"}: the end of an arrangement that went well.
void send_done(Connection& conn);
// {"type": "done", "kind": kind}: the end of a build that went well.
void send_done(Connection& conn, const std::string& kind);
// The error message, sent.
void send_error(Connection& conn, const std::string& msg);

}  // namespace orvane::chat
