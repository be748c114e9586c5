#include "chat/message.h"

#include <simdjson.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

std::size_t put_utf8(char* out, std::uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | cp >> 6);
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | cp >> 12);
    out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | cp >> 18);
  out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The first byte from `p` on that is a quote, a backslash or a control character; eight bytes
// at a time, since "data" runs to megabytes.
const char* plain_run_end(const char* p, const char* end) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t quote = w ^ (ONES * '"'), slash = w ^ (ONES * '\\');
    // A byte below 0x20 or equal to either: the classic "has zero byte" test on each.
    const std::uint64_t hit =
        ((w - ONES * 0x20) & ~w) | ((quote - ONES) & ~quote) | ((slash - ONES) & ~slash);
    if (hit & HIGH) break;
    p += 8;
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++p;
  }
  return p;
}

// Checks the text between a string's quotes as JSON does (escapes, surrogate pairs, no control
// characters) and, given `out`, writes its value there; `out` may be the text itself, as a value
// is never longer than its text. The value's length goes to `n`.
bool unescape(const char* p, const char* end, char* out, std::size_t& n) {
  n = 0;
  while (true) {
    const char* run = p;
    p = plain_run_end(p, end);
    if (out && p != run && out + n != run)
      std::memmove(out + n, run, static_cast<std::size_t>(p - run));
    n += static_cast<std::size_t>(p - run);
    if (p == end) return true;
    if (*p != '\\' || end - p < 2) return false;
    const char e = p[1];
    p += 2;
    char one = 0;
    switch (e) {
      case '"':
        one = '"';
        break;
      case '\\':
        one = '\\';
        break;
      case '/':
        one = '/';
        break;
      case 'b':
        one = '\b';
        break;
      case 'f':
        one = '\f';
        break;
      case 'n':
        one = '\n';
        break;
      case 'r':
        one = '\r';
        break;
      case 't':
        one = '\t';
        break;
      case 'u': {
        if (end - p < 4) return false;
        std::uint32_t cp = 0;
        const int hi = hex4(p);
        if (hi < 0) return false;
        p += 4;
        if (hi >= 0xDC00 && hi <= 0xDFFF) return false;
        cp = static_cast<std::uint32_t>(hi);
        if (hi >= 0xD800 && hi <= 0xDBFF) {
          if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
          const int lo = hex4(p + 2);
          if (lo < 0xDC00 || lo > 0xDFFF) return false;
          p += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<std::uint32_t>(lo - 0xDC00);
        }
        char bytes[4];
        const std::size_t k = put_utf8(bytes, cp);
        if (out) std::memcpy(out + n, bytes, k);
        n += k;
        continue;
      }
      default:
        return false;
    }
    if (out) out[n] = one;
    ++n;
  }
}

// The text between the quotes of a string token, as the reader gives it: from the opening quote
// to the next structural character.
std::optional<std::string_view> string_body(std::string_view token) {
  token = trim_end(token);
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  return token.substr(1, token.size() - 2);
}

bool read_string(std::string_view body, std::string& out) {
  out.resize(body.size());
  std::size_t n = 0;
  if (!unescape(body.data(), body.data() + body.size(), out.data(), n)) return false;
  out.resize(n);
  return true;
}

// A key's text: from after its opening quote to its closing one.
bool read_key(od::raw_json_string key, std::string& out) {
  const char* start = key.raw();
  const char* p = start;
  while (*p != '"') p += *p == '\\' ? 2 : 1;
  return read_string({start, static_cast<std::size_t>(p - start)}, out);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number as JSON writes it; with `out`, its value as the JSON library reads it: integers as
// signed or unsigned 64-bit integers where they fit, everything else as a finite double.
bool read_number(std::string_view t, Json* out) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  const bool negative = i < n && t[i] == '-';
  if (negative) ++i;
  if (i == n) return false;
  if (t[i] == '0') {
    ++i;
  } else if (is_digit(t[i])) {
    while (i < n && is_digit(t[i])) ++i;
  } else {
    return false;
  }
  const std::size_t int_end = i;
  bool integer = true;
  if (i < n && t[i] == '.') {
    integer = false;
    const std::size_t d = ++i;
    while (i < n && is_digit(t[i])) ++i;
    if (i == d) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    integer = false;
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t d = i;
    while (i < n && is_digit(t[i])) ++i;
    if (i == d) return false;
  }
  if (i != n) return false;
  if (integer && !out && int_end - (negative ? 1 : 0) <= 18) return true;
  const std::string text(t);
  char* stop = nullptr;
  if (integer) {
    errno = 0;
    if (negative) {
      const long long v = std::strtoll(text.c_str(), &stop, 10);
      if (errno == 0) {
        if (out) *out = static_cast<std::int64_t>(v);
        return true;
      }
    } else {
      const unsigned long long v = std::strtoull(text.c_str(), &stop, 10);
      if (errno == 0) {
        if (out) *out = static_cast<std::uint64_t>(v);
        return true;
      }
    }
  }
  const double d = std::strtod(text.c_str(), &stop);
  if (!std::isfinite(d)) return false;
  if (out) *out = d;
  return true;
}

bool read_scalar(std::string_view token, Json* out) {
  token = trim_end(token);
  if (token.empty()) return false;
  switch (token.front()) {
    case '"': {
      const auto body = string_body(token);
      if (!body) return false;
      if (!out) {
        std::size_t n = 0;
        return unescape(body->data(), body->data() + body->size(), nullptr, n);
      }
      std::string s;
      if (!read_string(*body, s)) return false;
      *out = std::move(s);
      return true;
    }
    case 't':
    case 'f':
    case 'n':
      if (token == "true" || token == "false") {
        if (out) *out = token == "true";
        return true;
      }
      if (token == "null") {
        if (out) *out = nullptr;
        return true;
      }
      return false;
    default:
      return read_number(token, out);
  }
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
    case od::json_type::number:
      return !v.get_double().error();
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
