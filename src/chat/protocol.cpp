#include "chat/protocol.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "chat/child_runner.h"
#include "chat/transport.h"
#include "common/config.h"
#include "common/text.h"

namespace orvane::chat {

namespace {

enum Opcode { TEXT = 1, CLOSE = 8, PING = 9 };

// Takes as long for every guess of a given length, so the reply time tells nothing about how
// much of the token a guess got right.
bool token_matches(std::string_view given) {
  const std::string& expected = token();
  unsigned diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const char e = expected.empty() ? '\0' : expected[i % expected.size()];
    diff |= static_cast<unsigned char>(given[i] ^ e);
  }
  return diff == 0;
}

Json error_message(const std::string& msg) { return Json{{"type", "error"}, {"msg", msg}}; }

// A string field of a message, "" when absent. Any other kind of value is a failure that ends
// the connection. A reference into the message: an upload's "data" runs to megabytes.
const std::string& text_field(const Json& msg, const char* name) {
  static const std::string NONE;
  const auto it = msg.find(name);
  return it == msg.end() ? NONE : it->get_ref<const std::string&>();
}

// A service's result object with "type" put in front of its fields.
Json typed(const char* type, const Json& result) {
  if (!result.is_object()) throw std::logic_error("a service answered with a non-object");
  Json out{{"type", type}};
  for (const auto& [key, value] : result.items()) out[key] = value;
  return out;
}

using Dispatch = void (*)(Connection&, const Services&, const Json&);

constexpr std::pair<std::string_view, Dispatch> DISPATCH[] = {
    {"hello",
     [](Connection& conn, const Services&, const Json&) {
       send_text(conn, Json{{"type", "ready"}});
     }},
    {"scan", [](Connection& conn, const Services& s,
                const Json&) { send_text(conn, typed("scanned", s.scan_tracks())); }},
    {"upload_fx",
     [](Connection& conn, const Services& s, const Json& msg) {
       const Json result =
           s.save_fx(text_field(msg, "name"), text_field(msg, "filename"), text_field(msg, "data"));
       send_text(conn, typed("uploaded", result));
     }},
    {"build_arrangement",
     [](Connection& conn, const Services& s, const Json& msg) {
       const auto it = msg.find("plan");
       s.build_arrangement(it == msg.end() ? Json::object() : *it, conn);
     }},
    {"build",
     [](Connection& conn, const Services&, const Json& msg) {
       const auto it = msg.find("kind");
       build_runner()(it == msg.end() ? Json("") : *it, conn);
     }},
};

void dispatch(Connection& conn, const Services& services, const Json& msg) {
  const auto tok = msg.find("token");
  if (tok == msg.end() || !tok->is_string() || !token_matches(tok->get_ref<const std::string&>())) {
    send_text(conn, error_message("bad token"));
    return;
  }
  conn.token_accepted();
  const auto type = msg.find("type");
  if (type != msg.end() && type->is_string()) {
    for (const auto& [name, serve] : DISPATCH) {
      if (name != type->get_ref<const std::string&>()) continue;
      try {
        serve(conn, services, msg);
      } catch (const ServiceUnavailable& e) {
        send_text(conn, error_message(e.what()));
      }
      return;
    }
  }
  send_text(conn, error_message("unknown type"));
}

// The message loop after the handshake; returns when the connection is to be closed.
void serve_messages(Connection& conn, const Services& services, std::uint64_t max_frame) {
  for (;;) {
    auto frame = recv_frame(conn, max_frame);
    if (!frame || frame->opcode == CLOSE) return;
    if (frame->opcode == PING) {
      if (frame->payload.size() > MAX_PING) return;
      send_pong(conn, frame->payload);
      continue;
    }
    if (frame->opcode != TEXT || !utf8_valid(frame->payload)) continue;
    const Json msg = read_json(frame->payload);
    frame.reset();  // the message holds its own copy of the text
    if (msg.is_discarded()) continue;
    if (!msg.is_object()) return;
    dispatch(conn, services, msg);
  }
}

BuildRunner& slot() {
  static BuildRunner runner = run_build;
  return runner;
}

}  // namespace

const std::string& token() {
  static const std::string value = [] {
    const char* env = std::getenv("ORVANE_DEMO_TOKEN");
    return std::string(env ? env : DEFAULT_TOKEN);
  }();
  return value;
}

void set_build_runner(BuildRunner runner) { slot() = std::move(runner); }
const BuildRunner& build_runner() { return slot(); }

void handle(Connection& conn, const Services& services, std::uint64_t max_frame) {
  try {
    if (handshake(conn)) {
      log_line("  client connected: " + conn.peer());
      serve_messages(conn, services, max_frame);
    }
  } catch (...) {
    // A network failure, or a message that could not be handled: the connection ends.
  }
  conn.close();
  log_line("  client closed: " + conn.peer());
}

}  // namespace orvane::chat
