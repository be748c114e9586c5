#include "bridge/protocol.h"

#include <cstdlib>
#include <memory>
#include <optional>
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

// Where a message is served: at once, wherever the chat is (on the loop of resting chats too), as
// its answer never waits; on the chat's own thread, as it may wait for Live or the disk; or there
// taking turns with other chats' jobs that change Live. While a job takes its turn, the chat is
// read ahead, so a chat that leaves meanwhile gets no job run.
enum class Runs { AT_ONCE, ON_ITS_THREAD, TAKING_TURNS };

struct Route {
  std::string_view type;
  Dispatch serve;
  Runs runs = Runs::ON_ITS_THREAD;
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
     },
     Runs::AT_ONCE},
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
     Runs::TAKING_TURNS},
    {"build",
     [](Connection& conn, const Services&, Message& msg) {
       const Json kind = msg.json(Field::KIND, "");
       msg.release();
       build_runner()(kind, conn);
     },
     Runs::TAKING_TURNS},
};

// Every path on which a chat ends closes its connection and logs it so.
void close_chat(Connection& conn) {
  conn.close();
  log_line("  client closed: " + conn.peer());
}

// One chat after its handshake: its frames, what its jobs read ahead, and its messages. It is
// served on a thread of its own, and between messages, once it has spoken, it rests on the loop
// that all resting chats share, which serves at once what needs no waiting.
class Chat final : public Resting {
 public:
  Chat(Connection& conn, const Services& services, std::uint64_t max_frame)
      : conn_(conn), services_(services), frames_(conn, max_frame), ahead_(conn, frames_) {}

  bool arrived() noexcept override;
  bool go_on() noexcept override;

 private:
  enum class Step { ON, LATER, END };
  Step serve(Frame& frame, bool at_once);
  Step dispatch(Message& msg, bool at_once);

  Connection& conn_;
  const Services& services_;
  FrameReader frames_;
  ReadAhead ahead_;
  MessageReader reader_;
  std::optional<Message> later_;  // read on the loop, to be served on the chat's own thread
  bool ended_ = false;            // found on the loop: a Close frame, the end, a failure
};

// A message that cannot be served at once (`at_once`) is left to the chat's own thread (LATER).
// The token is tested before anything costly is done with the message.
Chat::Step Chat::dispatch(Message& msg, bool at_once) {
  const std::string* tok = msg.string(Field::TOKEN);
  if (!tok || !token_matches(*tok)) {
    msg.release();
    send_text(conn_, error_message("bad token"));
    return Step::ON;
  }
  conn_.token_accepted();
  const Route* route = nullptr;
  if (const std::string* type = msg.string(Field::TYPE)) {
    for (const Route& r : DISPATCH) {
      if (r.type == *type) {
        route = &r;
        break;
      }
    }
  }
  if (!route) {
    send_text(conn_, error_message("unknown type"));
    return Step::ON;
  }
  if (at_once && route->runs != Runs::AT_ONCE) return Step::LATER;
  try {
    if (route->runs == Runs::TAKING_TURNS) {
      ahead_.during([&](Connection& job) { route->serve(job, services_, msg); });
    } else {
      route->serve(conn_, services_, msg);
    }
  } catch (const ServiceUnavailable& e) {
    send_text(conn_, error_message(e.what()));
  }
  return Step::ON;
}

Chat::Step Chat::serve(Frame& frame, bool at_once) {
  if (frame.opcode == CLOSE) return Step::END;
  if (frame.opcode == PING) {
    if (frame.payload.size() > MAX_PING) return Step::END;
    send_pong(conn_, frame.payload);
    return Step::ON;
  }
  if (frame.opcode != TEXT) return Step::ON;
  Message msg = reader_.read(std::move(frame.payload));
  if (msg.form() == Message::Form::IGNORED) return Step::ON;
  if (msg.form() == Message::Form::NOT_OBJECT) return Step::END;
  const Step step = dispatch(msg, at_once);
  if (step == Step::LATER) later_ = std::move(msg);
  return step;
}

// Reads on while a frame that has begun keeps arriving at once, up to this many reads; a frame
// that takes longer is read on the chat's own thread, under its stall limit.
constexpr int AT_ONCE_READS = 16;

bool Chat::arrived() noexcept {
  try {
    for (int reads = 0; reads < AT_ONCE_READS; ++reads) {
      const auto arrival = frames_.take_arrived();
      if (arrival == FrameReader::Arrival::END) {
        ended_ = true;
        return false;
      }
      if (arrival == FrameReader::Arrival::NOTHING) return !frames_.buffered();
      while (frames_.whole_frame_buffered()) {
        auto frame = frames_.next();
        const Step step = frame ? serve(*frame, true) : Step::END;
        if (step == Step::LATER) return false;
        if (step == Step::END) {
          ended_ = true;
          return false;
        }
      }
      if (!frames_.buffered()) return true;
    }
    return false;  // the frame under way is read on the chat's own thread
  } catch (...) {
    ended_ = true;
    return false;
  }
}

bool Chat::go_on() noexcept {
  try {
    if (later_) {
      Message msg = std::move(*later_);
      later_.reset();
      dispatch(msg, false);
    }
    while (!ended_) {
      if (ahead_.drained() && conn_.can_rest()) return true;
      auto frame = ahead_.next();
      if (!frame || serve(*frame, false) == Step::END) break;
    }
  } catch (...) {
    // A network failure, or a message that could not be handled: the connection ends.
  }
  close_chat(conn_);
  return false;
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
  std::unique_ptr<Chat> chat;
  try {
    if (handshake(conn)) {
      log_line("  client connected: " + conn.peer());
      chat = std::make_unique<Chat>(conn, services, max_frame);
    }
  } catch (...) {
    // A network failure: the connection ends.
  }
  if (!chat) {
    close_chat(conn);
    return;
  }
  if (chat->go_on()) conn.rest(std::move(chat));
}

}  // namespace orvane::chat
