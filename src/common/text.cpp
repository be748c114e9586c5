/*
 * Decodes, checks and encodes UTF-8. next_utf8_sequence alone decides what is well formed:
 * utf8_valid stops at its first negative answer, while utf8_replace_invalid has each one turned
 * into U+FFFD and encodes the text anew. Whoever calls the decoder must pass a non-empty view and
 * then advance by the magnitude of the result.
 */
#include "common/text.h"

namespace orvane {
int next_utf8_sequence(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  int need;
  // These bounds narrow for the second byte only: E0 and F0 raise the lower one to refuse overlong
  // forms, ED lowers the upper one to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    // E2 82 with nothing after it fails at i = 2 and returns -2, so both bytes count as one
    // invalid subpart.
    if (i >= static_cast<int>(s.size())) return -i;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return -i;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return need + 1;
}

std::size_t encode_utf8(char* out, char32_t cp) {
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

void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, encode_utf8(bytes, cp));
}

std::string utf8_replace_invalid(std::string_view s) {
  if (utf8_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for_each_code_point(s, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

bool utf8_valid(std::string_view s) {
  while (!s.empty()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    char32_t cp = 0;
    const int n = next_utf8_sequence(s, cp);
    if (n < 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace orvane
