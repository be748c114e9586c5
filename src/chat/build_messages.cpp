/*
 * Builds the error, progress and done messages as JSON and passes them to send_text, which
 * swallows failures, so a build or an arrangement runs on when the chat is gone.
 */
#include "chat/build_messages.h"

namespace orvane::chat {

Json error_message(const std::string& msg) { return Json{{"type", "error"}, {"msg", msg}}; }

void send_progress(Connection& conn, const std::string& line) {
  send_text(conn, Json{{"type", "progress"}, {"line", line}});
}

void send_done(Connection& conn) { send_text(conn, Json{{"type", "done"}}); }

void send_done(Connection& conn, const std::string& kind) {
  send_text(conn, Json{{"type", "done"}, {"kind", kind}});
}

void send_error(Connection& conn, const std::string& msg) { send_text(conn, error_message(msg)); }

}  // namespace orvane::chat
