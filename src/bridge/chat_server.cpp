/*
 * Joins the general listener to the chat protocol: chat_serving puts the chat handler and the
 * banner into the caller's options, and serve_chat runs the server with the result.
 */
#include "bridge/chat_server.h"

#include <string>

#include "bridge/protocol.h"
#include "chat/builder_kinds.h"
#include "net/log.h"

namespace orvane::chat {

namespace {

void write_banner(const std::string& address) {
  std::string kinds;
  for (const auto& b : BUILDERS) kinds += (kinds.empty() ? "" : ", ") + std::string(b.kind);
  log_line("Orvane Demo bridge \u2014 " + address);
  log_line("Builders: " + kinds);
  log_line("Waiting for the Orvane chat to connect\u2026 (Ctrl+C to stop)");
}

}  // namespace

ServeOptions chat_serving(ServeOptions options, const Services& services, std::uint64_t max_frame) {
  // Captures the address of `services`, not a copy. A handler or banner already set in `options`
  // is replaced.
  options.handler = [services = &services, max_frame](Connection& conn) {
    handle(conn, *services, max_frame);
  };
  options.banner = write_banner;
  return options;
}

void serve_chat(const ServeOptions& options) { serve(chat_serving(options)); }

}  // namespace orvane::chat
