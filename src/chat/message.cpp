#include "chat/message.h"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "chat/json_text.h"

namespace orvane::chat {

namespace {

namespace sj = simdjson;
namespace od = simdjson::ondemand;

static_assert(PAYLOAD_PADDING >= sj::SIMDJSON_PADDING);

// Messages up to this size share the connection's parser; a larger one gets a parser of its
// own, freed with the message, so an upload's index does not stay with the connection.
constexpr std::size_t SHARED_PARSER_CAPACITY = 1024 * 1024;

constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES{"token", "type", "name", "filename",
                                                                "data",  "plan", "kind"};

int field_index(std::string_view key) {
  for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
    if (FIELD_NAMES[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// A key's text: from after its opening quote to its closing one.
bool read_key(od::raw_json_string key, std::string& out) {
  const char* start = key.raw();
  const char* p = start;
  while (*p != '"') p += *p == '\\' ? 2 : 1;
  return read_string({start, static_cast<std::size_t>(p - start)}, out);
}

// Steps past a scalar already checked. A value left unread would be skipped by counting
// brackets alone, which would let whatever follows it go unchecked.
bool consume_scalar(od::value& v) {
  od::json_type type;
  if (v.type().get(type)) return false;
  switch (type) {
    case od::json_type::string:
      return !v.get_raw_json_string().error();
    case od::json_type::boolean:
      return !v.get_bool().error();
    case od::json_type::null: {
      bool null = false;
      return !v.is_null().get(null) && null;
    }
    case od::json_type::number: {
      if (!v.get_double().error()) return true;
      // simdjson refuses some numbers that the JSON library reads, such as a zero with an
      // exponent of twenty digits. The token is checked already; when a separator follows it,
      // the container's own skip steps past exactly this one token.
      const std::string_view token = v.raw_json_token();
      const char next = token.data()[token.size()];
      return next == ',' || next == '}' || next == ']';
    }
    default:
      return false;
  }
}

bool walk(od::value& v, std::size_t depth, Json* out);

bool walk_object(od::object obj, std::size_t depth, Json* out) {
  Json result = Json::object();
  // Each key once, where it first stood, holding its last value, as the JSON library keeps
  // duplicates; found by hashing, so many keys cost linear time.
  std::unordered_map<std::string, std::size_t> seen;
  std::string key;
  for (auto item : obj) {
    od::field field;
    if (std::move(item).get(field)) return false;
    if (!read_key(field.key(), key)) return false;
    Json child;
    if (!walk(field.value(), depth, out ? &child : nullptr)) return false;
    if (!out) continue;
    auto& items = static_cast<Json::object_t::Container&>(result.get_ref<Json::object_t&>());
    const auto [it, fresh] = seen.emplace(key, items.size());
    if (fresh) {
      items.emplace_back(key, std::move(child));
    } else {
      items[it->second].second = std::move(child);
    }
  }
  if (out) *out = std::move(result);
  return true;
}

bool walk_array(od::array arr, std::size_t depth, Json* out) {
  Json result = Json::array();
  for (auto item : arr) {
    od::value element;
    if (std::move(item).get(element)) return false;
    Json child;
    if (!walk(element, depth, out ? &child : nullptr)) return false;
    if (out) result.push_back(std::move(child));
  }
  if (out) *out = std::move(result);
  return true;
}

// Checks one value, all of it, and with `out` builds it as a Json value. `depth` counts the
// arrays and objects around it.
bool walk(od::value& v, std::size_t depth, Json* out) {
  od::json_type type;
  if (v.type().get(type)) return false;
  if (type == od::json_type::object || type == od::json_type::array) {
    if (depth + 1 > MAX_JSON_DEPTH) return false;
    if (type == od::json_type::object) {
      od::object obj;
      return !v.get_object().get(obj) && walk_object(obj, depth + 1, out);
    }
    od::array arr;
    return !v.get_array().get(arr) && walk_array(arr, depth + 1, out);
  }
  return read_scalar(v.raw_json_token(), out) && consume_scalar(v);
}

// Nothing but white space after the root value.
bool at_end(od::document& doc) { return doc.current_location().error() == sj::OUT_OF_BOUNDS; }

}  // namespace

struct Message::Parsed {
  struct Slot {
    bool present = false;
    bool is_string = false;
    std::size_t position = 0;  // among the message's fields
    std::string text;          // a string's value (not for "data")
    std::size_t begin = 0;     // "data": its text's place in the payload
    std::size_t length = 0;
    bool escaped = false;
  };

  Payload payload;
  std::shared_ptr<MessageReader::Parsers> parsers;  // keeps the shared parser alive
  std::unique_ptr<od::parser> own;                  // a large message's parser
  od::document doc;
  std::array<Slot, FIELD_COUNT> slots;

  od::parser& parser();

  // Reads the top-level object: every value checked, the protocol's fields noted.
  bool read_fields(od::object obj) {
    std::string key;
    std::size_t position = 0;
    for (auto item : obj) {
      od::field field;
      if (std::move(item).get(field)) return false;
      if (!read_key(field.key(), key)) return false;
      od::value& value = field.value();
      const int index = field_index(key);
      if (index < 0) {
        if (!walk(value, 1, nullptr)) return false;
      } else if (!note(static_cast<Field>(index), value, position)) {
        return false;
      }
      ++position;
    }
    return true;
  }

  bool note(Field f, od::value& value, std::size_t position) {
    Slot& slot = slots[static_cast<std::size_t>(f)];
    slot = Slot{};
    slot.present = true;
    slot.position = position;
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type != od::json_type::string || f == Field::PLAN || f == Field::KIND) {
      return walk(value, 1, nullptr);
    }
    slot.is_string = true;
    const auto body = string_body(value.raw_json_token());
    if (!body || !consume_scalar(value)) return false;
    if (f != Field::DATA) return read_string(*body, slot.text);
    // "data" is only checked here; it is unescaped when used, after the token has passed. The
    // reader's first pass has already refused control characters in strings, so text without
    // a backslash needs no further look.
    slot.begin = static_cast<std::size_t>(body->data() - payload.data());
    slot.length = body->size();
    slot.escaped = std::memchr(body->data(), '\\', body->size()) != nullptr;
    std::size_t n = 0;
    return !slot.escaped || unescape(body->data(), body->data() + body->size(), nullptr, n);
  }
};

struct MessageReader::Parsers {
  od::parser shared{SHARED_PARSER_CAPACITY};
  // The last message's record, kept for the next one: small messages then cost no allocation
  // of their own beyond the payload.
  std::unique_ptr<Message::Parsed> spare;
};

od::parser& Message::Parsed::parser() { return own ? *own : parsers->shared; }

Message::Message() = default;
Message::~Message() { release(); }
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;

bool Message::has(Field f) const {
  return parsed_ && parsed_->slots[static_cast<std::size_t>(f)].present;
}

const std::string* Message::string(Field f) const {
  if (!parsed_) return nullptr;
  const auto& slot = parsed_->slots[static_cast<std::size_t>(f)];
  return slot.present && slot.is_string ? &slot.text : nullptr;
}

const std::string& Message::text(Field f) const {
  static const std::string NONE;
  if (!has(f)) return NONE;
  const std::string* s = string(f);
  if (!s) throw NotText(std::string(FIELD_NAMES[static_cast<std::size_t>(f)]) + " is no string");
  return *s;
}

std::span<char> Message::data() {
  if (!has(Field::DATA)) return {};
  auto& slot = parsed_->slots[static_cast<std::size_t>(Field::DATA)];
  if (!slot.is_string) throw NotText("data is no string");
  char* text = parsed_->payload.data() + slot.begin;
  if (slot.escaped) {
    std::size_t n = 0;
    unescape(text, text + slot.length, text, n);
    slot.length = n;
    slot.escaped = false;
  }
  return {text, slot.length};
}

Json Message::json(Field f, const Json& absent) const {
  if (!has(f)) return absent;
  const auto& slot = parsed_->slots[static_cast<std::size_t>(f)];
  if (slot.is_string && f != Field::DATA) return slot.text;
  // Walked again from the start to the field's place, now building the value.
  auto& doc = parsed_->doc;
  doc.rewind();
  od::object obj;
  if (doc.get_object().get(obj)) throw std::logic_error("message read twice differently");
  std::size_t position = 0;
  for (auto item : obj) {
    od::field field;
    if (std::move(item).get(field)) break;
    if (position++ != slot.position) continue;
    Json out;
    if (!walk(field.value(), 1, &out)) break;
    return out;
  }
  throw std::logic_error("message read twice differently");
}

void Message::release() {
  if (!parsed_) return;
  const auto parsers = std::move(parsed_->parsers);
  parsed_->payload.reset();
  parsed_->own.reset();
  parsed_->doc = od::document{};
  if (parsers && !parsers->spare) parsers->spare = std::move(parsed_);
  parsed_.reset();
}

MessageReader::MessageReader() : parsers_(std::make_shared<Parsers>()) {}
MessageReader::~MessageReader() = default;

Message MessageReader::read(Payload payload) {
  Message msg;
  auto parsed = parsers_->spare ? std::move(parsers_->spare) : std::make_unique<Message::Parsed>();
  parsed->slots = {};
  parsed->payload = std::move(payload);
  parsed->parsers = parsers_;
  if (parsed->payload.size() > SHARED_PARSER_CAPACITY) parsed->own = std::make_unique<od::parser>();
  Payload& text = parsed->payload;
  if (parsed->parser().iterate(text.data(), text.size(), text.capacity()).get(parsed->doc)) {
    return msg;  // not UTF-8, or no JSON at all
  }
  auto& doc = parsed->doc;
  od::json_type type;
  if (doc.type().get(type)) return msg;
  bool valid = false;
  if (type == od::json_type::object) {
    od::object obj;
    valid = !doc.get_object().get(obj) && parsed->read_fields(obj) && at_end(doc);
  } else if (type == od::json_type::array) {
    od::value root;
    valid = !doc.get_value().get(root) && walk(root, 0, nullptr) && at_end(doc);
  } else {
    // A scalar: its token must run to the end of the text.
    std::string_view token;
    valid = !doc.raw_json_token().get(token) &&
            token.data() + token.size() == text.data() + text.size() && read_scalar(token, nullptr);
  }
  if (!valid) return msg;
  if (type != od::json_type::object) {
    msg.form_ = Message::Form::NOT_OBJECT;
    return msg;
  }
  msg.form_ = Message::Form::OBJECT;
  msg.parsed_ = std::move(parsed);
  return msg;
}

}  // namespace orvane::chat
