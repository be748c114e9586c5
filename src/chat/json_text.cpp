#include "chat/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "common/decimal.h"
#include "common/text.h"

namespace orvane::chat {

namespace {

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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number as JSON writes it; with `out`, its value as the JSON library reads it: integers as
// signed or unsigned 64-bit integers where they fit, everything else as a double (an infinity
// beyond its range).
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
  const char* const end = t.data() + t.size();
  if (integer) {
    // Integers as the JSON library keeps them: signed when negative, else unsigned.
    if (negative) {
      std::int64_t v = 0;
      if (std::from_chars(t.data(), end, v).ec == std::errc()) {
        if (out) *out = v;
        return true;
      }
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(t.data(), end, v).ec == std::errc()) {
        if (out) *out = v;
        return true;
      }
    }
  }
  // Never by the process locale, which the tray's toolkit sets from the user's settings: under
  // a decimal-comma locale the C library would read "9.75" as 9. Beyond the range of a double
  // it reads as an infinity, which no field takes as a number of its own kind: each field's
  // rule answers it, as it answers a value of the wrong kind.
  const auto d = read_decimal(t);
  if (!d) return false;
  if (out) *out = *d;
  return true;
}

}  // namespace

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
        const int hi = hex4(p);
        if (hi < 0) return false;
        p += 4;
        auto cp = static_cast<std::uint32_t>(hi);
        // A surrogate without its partner (a browser cuts a name inside an emoji so) reads as
        // U+FFFD; three bytes for its six characters, so the value stays within its text.
        if (hi >= 0xDC00 && hi <= 0xDFFF) cp = 0xFFFD;
        if (hi >= 0xD800 && hi <= 0xDBFF) {
          const int lo = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2) : -1;
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<std::uint32_t>(lo - 0xDC00);
          } else {
            cp = 0xFFFD;  // what follows is read on its own
          }
        }
        char bytes[4];
        const std::size_t k = encode_utf8(bytes, cp);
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

std::optional<std::string_view> string_body(std::string_view token) {
  token = trim_end(token);
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  return token.substr(1, token.size() - 2);
}

bool read_string(std::string_view body, std::string& out) {
  // Most strings hold no escape: their value is their text.
  if (plain_run_end(body.data(), body.data() + body.size()) == body.data() + body.size()) {
    out.assign(body);
    return true;
  }
  out.resize(body.size());
  std::size_t n = 0;
  if (!unescape(body.data(), body.data() + body.size(), out.data(), n)) return false;
  out.resize(n);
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

}  // namespace orvane::chat
