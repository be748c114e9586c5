/*
 * Turns Json values into ASCII-only text, and reads text back with a limit on nesting. to_wire
 * starts with an empty string that append_wire fills, calling itself for array items and object
 * values; strings and keys go through append_string, floating-point numbers through double_text.
 * For malformed or too deeply nested text read_json does not throw but returns a discarded value,
 * which callers must check for before use.
 */
#include "common/wire_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/text.h"

namespace orvane {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out += HEX[(unit >> 12) & 0xF];
  out += HEX[(unit >> 8) & 0xF];
  out += HEX[(unit >> 4) & 0xF];
  out += HEX[unit & 0xF];
}

void append_string(std::string& out, const std::string& s) {
  out += '"';
  for_each_code_point(s, [&](char32_t cp) {
    switch (cp) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case '\b': out += "\\b"; return;
      case '\f': out += "\\f"; return;
      default: break;
    }
    // DEL and everything beyond it up to U+FFFF is escaped along with the control characters,
    // which keeps the text pure ASCII.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0xFFFF)) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else if (cp < 0x7F) {
      out += static_cast<char>(cp);
    } else {
      // Above U+FFFF the escape takes a surrogate pair: U+1F525 leaves v = 0xF525, which gives
      // D83D and DD25.
      const unsigned v = static_cast<unsigned>(cp) - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  });
  out += '"';
}

}  // namespace

std::string double_text(double d) {
  // to_chars writes NaN and the infinities without an exponent, so they must be answered before
  // the split at 'e'.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Shortest round-trip digits, then laid out by the decimal point's position.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.erase(0, 1);
  }
  const auto e_pos = sci.find('e');
  std::string digits = sci.substr(0, e_pos);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exp10 = std::atoi(sci.c_str() + e_pos + 1);
  // For 123.45 the digits are 12345 and exp10 is 2, so point is 3. Magnitudes from 0.0001 to just
  // below 1e16 are written out in full; 0.00001 has point -4 and comes out as 1e-05.
  const int point = exp10 + 1;  // digits before the decimal point
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= static_cast<int>(digits.size())) {
      // For 100 the digits are 1 and point is 3, so two zeros are added; the final .0 still marks
      // it as a floating-point number.
      out += digits;
      out.append(point - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, point);
      out += '.';
      out.append(digits, point);
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += ebuf;
  }
  return out;
}

void append_wire(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    // Kept apart from the signed case so that numbers above the int64_t maximum come out
    // unchanged.
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += double_text(value.get<double>()); break;
    case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        append_wire(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_string(out, key);
        out += ": ";
        append_wire(out, item);
      }
      out += '}';
      break;
    }
    // Neither has a JSON form; null keeps the text around it well formed.
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

std::string to_wire(const Json& value) {
  std::string out;
  append_wire(out, value);
  return out;
}

Json read_json(std::string_view text) {
  // Brackets inside strings do not count; for text that is not JSON the count may be off, but
  // such text is refused by the parser anyway.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Exactly MAX_JSON_DEPTH open brackets still pass; one more ends the scan before the parser
      // runs, with the same discarded value that malformed text gives.
      if (++depth > MAX_JSON_DEPTH) return Json(Json::value_t::discarded);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return Json::parse(text, nullptr, false);
}

}  // namespace orvane
