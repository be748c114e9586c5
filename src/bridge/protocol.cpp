#include "bridge/protocol.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "chat/build_messages.h"
#include "chat/message.h"
#include "common/config.h"
#include "common/text.h"
#include "net/frames.h"
#include "net/handshake.h"
#include "net/log.h"
#include "net/read_ahead.h"
#include "services/child_runner.h"

namespace orvane::chat {

namespace {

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

// A service's result object with "type" put in front of its fields.
Json typed(const char* type, const Json& result) {
  if (!result.is_object()) throw std::logic_error("a service answered with a non-object");
  Json out{{"type", type}};
  for (const auto& [key, value] : result.items()) out[key] = value;
  return out;
}

using Dispatch = void (*)(Connection&, const Services&, Message&);

// A message type and how it is served. The jobs that change Live take turns doing so: while one
// holds the thread, the chat is read ahead, so a chat that leaves meanwhile gets no job run.
struct Route {
  std::string_view type;
  Dispatch serve;
  bool takes_turn = false;
};

constexpr Route DISPATCH[] = {
    {"hello",
     [](Connection& conn, const Services&, Message&) {
       // The same answer every time, so it is framed once; never destroyed, since a chat's
       // detached thread may still be sending it while the process exits.
       static const std::string& READY =
           *new std::string(text_frame(to_wire(Json{{"type", "ready"}})));
       try {
         conn.write_all(READY);
       } catch (...) {
         // Lost like any answer; the next read meets the broken stream.
       }
     }},
    {"scan", [](Connection& conn, const Services& s,
                Message&) { send_text(conn, typed("scanned", s.scan_tracks())); }},
    {"upload_fx",
     [](Connection& conn, const Services& s, Message& msg) {
       Json result;
       try {
         const std::string name = msg.text(Field::NAME);
         const std::string& filename = msg.text(Field::FILENAME);
         result = s.save_fx(name, filename, msg.data());
       } catch (const NotText& e) {
         // Answered like any upload that fails: nothing is stored, no entry changes.
         result = Json{{"error", std::string("invalid upload: ") + e.what()}};
       }
       msg.release();  // the upload's text is done with before the answer goes out
       send_text(conn, typed("uploaded", result));
     }},
    {"build_arrangement",
     [](Connection& conn, const Services& s, Message& msg) {
       const Json plan = msg.json(Field::PLAN, Json::object());
       msg.release();
       s.build_arrangement(plan, conn);
     },
     true},
    {"build",
     [](Connection& conn, const Services&, Message& msg) {
       const Json kind = msg.json(Field::KIND, "");
       msg.release();
       build_runner()(kind, conn);
     },
     true},
};

// The token is tested before anything costly is done with the message.
void dispatch(Connection& conn, const Services& services, Message& msg, ReadAhead& ahead) {
  const std::string* tok = msg.string(Field::TOKEN);
  if (!tok || !token_matches(*tok)) {
    msg.release();
    send_text(conn, error_message("bad token"));
    return;
  }
  conn.token_accepted();
  if (const std::string* type = msg.string(Field::TYPE)) {
    for (const Route& route : DISPATCH) {
      if (route.type != *type) continue;
      try {
        if (route.takes_turn) {
          ahead.during([&](Connection& job) { route.serve(job, services, msg); });
        } else {
          route.serve(conn, services, msg);
        }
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
  FrameReader frames(conn, max_frame);
  ReadAhead ahead(conn, frames);
  MessageReader reader;
  for (;;) {
    auto frame = ahead.next();
    if (!frame || frame->opcode == CLOSE) return;
    if (frame->opcode == PING) {
      if (frame->payload.size() > MAX_PING) return;
      send_pong(conn, frame->payload);
      continue;
    }
    if (frame->opcode != TEXT) continue;
    Message msg = reader.read(std::move(frame->payload));
    if (msg.form() == Message::Form::IGNORED) continue;
    if (msg.form() == Message::Form::NOT_OBJECT) return;
    dispatch(conn, services, msg, ahead);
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
