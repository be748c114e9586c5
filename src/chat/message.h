// Incoming chat messages, read in place from the frame's payload: the whole text is checked as
// JSON would be (strict UTF-8, strings, numbers, nesting up to MAX_JSON_DEPTH, nothing after the
// value), in time linear in its size, and only the fields the protocol uses are taken out of it.
// "data" stays in the payload and is unescaped and decoded there.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "common/wire_json.h"
#include "net/payload.h"

namespace orvane::chat {

// The fields of a message that the protocol reads.
enum class Field { TOKEN, TYPE, NAME, FILENAME, DATA, PLAN, KIND };
inline constexpr std::size_t FIELD_COUNT = 7;

// A field that the protocol reads as text holds another kind of value.
struct NotText : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Message {
 public:
  enum class Form {
    IGNORED,     // not UTF-8, not JSON, or nested too deep: no answer
    NOT_OBJECT,  // JSON, but no object: the connection ends
    OBJECT,
  };

  Message();
  ~Message();
  Message(Message&&) noexcept;
  Message& operator=(Message&&) noexcept;

  Form form() const { return form_; }
  bool has(Field f) const;
  // The field as a string; nullptr when it is absent or holds another kind of value. Not for
  // DATA.
  const std::string* string(Field f) const;
  // The field as text: "" when absent; NotText when it holds anything but a string.
  const std::string& text(Field f) const;
  // "data" unescaped in place in the payload: empty when absent, NotText when not a string.
  // Its bytes may be overwritten by the caller (Base64 is decoded in place).
  std::span<char> data();
  // The field's value as a Json value (the last of duplicate keys, as a JSON reader keeps it),
  // or `absent` when the message lacks it. For the fields passed on whole ("plan", "kind").
  Json json(Field f, const Json& absent) const;
  // Frees the payload and the reader's buffers.
  void release();

 private:
  friend class MessageReader;
  struct Parsed;
  Form form_ = Form::IGNORED;
  std::unique_ptr<Parsed> parsed_;
};

// One per connection: keeps its parser's buffers between small messages.
class MessageReader {
 public:
  MessageReader();
  ~MessageReader();
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // Reads a text frame's payload as a message; the message owns the payload from now on.
  Message read(Payload payload);

  struct Parsers;

 private:
  std::shared_ptr<Parsers> parsers_;
};

}  // namespace orvane::chat
